# How the scripts and bench scripts configure a build and find what it
# built, in one place. Sourced, not run, from the repository's root (every
# script changes there first).

# configure_build DIR [CMAKE_ARGUMENT...]: configures the repository into
# DIR, with Ninja when it is installed, else with CMake's default generator.
configure_build() {
  local build_dir=$1
  shift
  local generator=()
  if command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S . -B "$build_dir" "${generator[@]}" "$@"
}

# built_program DIR [NAME]: the absolute path of the program NAME (default
# borderwright) built in DIR, which may be given relative to the repository
# or absolute. DIR need not exist yet.
built_program() {
  local build_dir=$1
  [[ $build_dir == /* ]] || build_dir=$PWD/$build_dir
  echo "$build_dir/${2:-borderwright}"
}
