# borderwright_fill_installed_paths(SOURCE_DIR OUTPUT_DIR PREFIX): writes the
# files that name installed paths from their templates (NAME.in), for
# PREFIX, to OUTPUT_DIR/doc/ and OUTPUT_DIR/systemd/. Included by
# CMakeLists.txt at configure time and again by the install step.
set(borderwright_installed_path_files
    doc/borderwright.1 doc/borderwright-enable.1 doc/borderwright-preview.1
    doc/borderwright-view.1 doc/borderwright-border.1
    systemd/borderwright@.service)
function(borderwright_fill_installed_paths source_dir output_dir prefix)
  set(BORDERWRIGHT_PROGRAM "${prefix}/bin/borderwright")
  set(BORDERWRIGHT_BINDIR "${prefix}/bin")
  set(BORDERWRIGHT_DOCDIR "${prefix}/share/doc/borderwright")
  set(BORDERWRIGHT_UNITDIR "${prefix}/lib/systemd/system")
  set(BORDERWRIGHT_USERUNITDIR "${prefix}/lib/systemd/user")
  foreach(file ${borderwright_installed_path_files})
    configure_file("${source_dir}/${file}.in" "${output_dir}/${file}" @ONLY)
  endforeach()
endfunction()
