#!/usr/bin/env bash
# Makes the Debian package the Debian way (dpkg-buildpackage on a copy of the
# source tree in a scratch directory, so the tree itself gets no build
# files), checks it with lintian, installs it with dpkg -i and tries what it
# installed: the program on the installed example, the preview on every
# design of the gallery, borderwright-view on a framed message,
# borderwright-border on a drawing and on every design, the units at
# work with borderwright-enable (scripts/units_live.sh) and a set-up for the
# system's manager; then purges it and checks that nothing of it is left.
# The machine is left as it was: the scratch directory goes, and only the
# package and what borderwright-enable made are removed (the build
# dependencies, installed by scripts/deps.sh like the rest of CI's, stay).
#
# Usage: scripts/package_check.sh [--replace-installed] [BUILD_DIR]
# BUILD_DIR (default build) holds a build of the program from the same
# source, which frames the example as the installed program must. Refuses to
# run where borderwright is installed already, since it ends by purging it;
# --replace-installed lets it. Needs root; run by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_helpers.sh
replace_installed=false
if [[ ${1-} == --replace-installed ]]; then
  replace_installed=true
  shift
fi
build_dir=$(cd "${1:-build}" && pwd)
fail() {
  echo "package check: $*" >&2
  exit 1
}
((EUID == 0)) || fail "installs a package: run it as root"
if dpkg-query -W -f='${Status}\n' borderwright 2>/dev/null | grep -q ' installed$'; then
  $replace_installed ||
    fail "borderwright is installed on this machine, and the check ends by purging it; run it with --replace-installed to let it"
fi

started=$SECONDS
scratch=$(mktemp -d /tmp/borderwright-package-XXXXXX)
installed=false
system_dir=
cleanup() {
  if $installed; then dpkg --purge borderwright >/dev/null || true; fi
  rm -rf "$scratch" ${system_dir:+"$system_dir"}
}
trap cleanup EXIT
# The suites run during the build, some of them as nobody.
chmod 0755 "$scratch"

echo "-- dpkg-buildpackage -us -uc -b -j$(nproc)"
# The files git knows of, and new ones it does not ignore: the tree as a
# fresh clone of it would be, with the changes not yet committed.
tree=$scratch/borderwright
mkdir "$tree"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$tree"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$scratch/build.log" 2>&1; then
  tail -60 "$scratch/build.log"
  fail "dpkg-buildpackage failed"
fi
grep -E '^[0-9]+% tests passed' "$scratch/build.log" || fail "the build ran no suite"
package=$scratch/borderwright_1.0.0_$(dpkg --print-architecture).deb
[[ -f $package ]] || fail "dpkg-buildpackage made no $package"
dpkg-deb --info "$package"
echo "built in $((SECONDS - started)) s"

echo "-- lintian --fail-on error,warning --pedantic"
# As nobody: lintian needs no privilege for reading a package.
mkdir "$scratch/lintian"
chown nobody "$scratch/lintian"
setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME="$scratch/lintian" \
  lintian --fail-on error,warning --pedantic --display-info "$scratch"/borderwright_*.changes ||
  fail "lintian found errors or warnings"
echo "lintian: no error, no warning"

contents=$(dpkg-deb --contents "$package" | awk '{print $6}')
for path in ./usr/bin/borderwright ./usr/bin/borderwright-preview ./usr/bin/borderwright-enable \
            ./usr/bin/borderwright-view ./usr/bin/borderwright-border \
            ./usr/share/man/man1/borderwright.1.gz ./usr/share/man/man1/borderwright-preview.1.gz \
            ./usr/share/man/man1/borderwright-enable.1.gz ./usr/share/man/man1/borderwright-view.1.gz \
            ./usr/share/man/man1/borderwright-border.1.gz \
            ./usr/share/doc/borderwright/copyright ./usr/share/doc/borderwright/changelog.gz \
            ./usr/share/doc/borderwright/NEWS.Debian.gz \
            ./usr/share/doc/borderwright/examples/bbs/TOLP.CFG \
            ./usr/share/doc/borderwright/examples/bbs/msgs/auto.msg \
            ./usr/share/doc/borderwright/examples/borders/random.lst \
            ./usr/lib/systemd/system/borderwright@.path ./usr/lib/systemd/system/borderwright@.service \
            ./usr/lib/systemd/user/borderwright@.path ./usr/lib/systemd/user/borderwright@.service; do
  grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done
# Each command's bash completion, where bash-completion loads it from.
for command in borderwright borderwright-preview borderwright-enable borderwright-view borderwright-border; do
  path=./usr/share/bash-completion/completions/$command
  grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done
# The glyphs are the programs' own: no table is installed beside them.
grep -q '^\./usr/share/borderwright/' <<<"$contents" &&
  fail "the package installs $(grep '^\./usr/share/borderwright/' <<<"$contents" | head -1)"

echo "-- dpkg -i"
dpkg -i "$package"
installed=true
dpkg -L borderwright >"$scratch/package-files"
[[ $(command -v borderwright) == /usr/bin/borderwright ]] || fail "borderwright is not /usr/bin/borderwright"
# Dynamically linked, PIEs: the C library's fixes reach them.
for program in /usr/bin/borderwright /usr/bin/borderwright-border /usr/bin/borderwright-view; do
  readelf -h "$program" | grep -q 'DYN (Position-Independent Executable' ||
    fail "$program is not a PIE: $(readelf -h "$program" | grep Type:)"
  readelf -l "$program" | grep -q 'Requesting program interpreter' ||
    fail "$program is linked statically"
done
for unit in /usr/lib/systemd/system/borderwright@.service /usr/lib/systemd/user/borderwright@.service; do
  grep -qx 'ExecStart=/usr/bin/borderwright --newer-message-ok' "$unit" && grep -qx 'ExecStart=/usr/bin/borderwright' "$unit" ||
    fail "$unit does not start /usr/bin/borderwright"
done
# The manual pages as man shows them: any warning fails. The main page
# names the installed places.
for page in borderwright borderwright-preview borderwright-enable borderwright-view borderwright-border; do
  warnings=$(man --warnings "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man warns about the installed page $page: $warnings"
done
man borderwright 2>/dev/null | grep -q '/usr/share/doc/borderwright/examples/bbs' ||
  fail "the installed manual page does not name /usr/share/doc/borderwright/examples/bbs"

echo "-- the installed borderwright on a copy of the installed example"
cp -R /usr/share/doc/borderwright/examples/bbs "$scratch/installed"
chmod 0644 "$scratch/installed/TOLP.CFG" "$scratch/installed/random.lst"
# The standard error apart: a run that frames writes a warning there for
# each doubt, and the example has none.
output=$(cd "$scratch/installed" && borderwright </dev/null 2>"$scratch/errors") ||
  fail "the installed program failed with status $?: $output $(cat "$scratch/errors")"
grep -aq ' in module TOLP ' <<<"$output" && fail "the installed program reported: $output"
[[ ! -s $scratch/errors ]] || fail "framing the example wrote on the standard error: $(cat "$scratch/errors")"
# The example picks its border at random: frame the same message with the
# same border by the program in the build directory and compare.
border=$(grep -ao 'Using [^ ]* border file\.$' <<<"$output" | cut -d' ' -f2) ||
  fail "the installed program did not frame the message: $output"
echo "framed with $border"
cp -R examples/bbs "$scratch/built"
printf 'msgs\r\n%s\r\n' "$border" >"$scratch/built/TOLP.CFG"
chmod 0644 "$scratch/built/TOLP.CFG" "$scratch/built/random.lst"
(cd "$scratch/built" && "$(built_program "$build_dir")" </dev/null >/dev/null 2>&1) || true
cmp "$scratch/installed/msgs/auto.msg" "$scratch/built/msgs/auto.msg" ||
  fail "the installed program framed the message differently"
cmp -s "$scratch/installed/msgs/auto.msg" examples/bbs/msgs/auto.msg &&
  fail "the message was not written back"
output=$(cd "$scratch/installed" && borderwright </dev/null 2>"$scratch/errors")
grep -aq 'has NOT Changed\.$' <<<"$output" || fail "a second run did not find the message unchanged: $output"
[[ ! -s $scratch/errors ]] || fail "an unchanged run wrote on the standard error: $(cat "$scratch/errors")"

echo "-- a framing run's warning"
# A body line of 41 characters sticks out of the frame: the run still
# succeeds, and says so in one line on the standard error.
cp -R /usr/share/doc/borderwright/examples/bbs "$scratch/doubted"
chmod 0644 "$scratch/doubted/TOLP.CFG" "$scratch/doubted/random.lst"
printf 'From the SysOp\r\nSee you at the meeting on Friday evening.\r\n' >"$scratch/doubted/msgs/auto.msg"
errors=$(cd "$scratch/doubted" && borderwright </dev/null 2>&1 >/dev/null) ||
  fail "a framing run with a doubt failed with status $?: $errors"
[[ $errors == "borderwright: warning: $(realpath "$scratch/doubted/msgs/auto.msg"): 1 body line has 40 characters or more (line 2, with 41): such a line pushes the right edge of the frame out; break it before its 40th character" ]] ||
  fail "a framing run with a doubt wrote otherwise on the standard error: $errors"
echo "$errors"

echo "-- borderwright-view on the framed message"
# The viewer shows each byte as its glyph in UTF-8; the gallery shows the
# designs framing their sample the same way, so a design with glyphs beyond
# ASCII, framing a message, must look there as it looks here.
mkdir "$scratch/viewed"
cp -R /usr/share/doc/borderwright/examples/bbs/. "$scratch/viewed"
cp /usr/share/doc/borderwright/examples/borders/double.brd "$scratch/viewed"
printf 'msgs\r\ndouble.brd\r\n' >"$scratch/viewed/TOLP.CFG"
chmod 0644 "$scratch/viewed/TOLP.CFG"
(cd "$scratch/viewed" && borderwright </dev/null >/dev/null 2>&1)
viewed=$(borderwright-view "$scratch/viewed/msgs/auto.msg") || fail "borderwright-view failed: $viewed"
[[ $viewed != *$'\r'* ]] || fail "borderwright-view left CR in: $viewed"
grep -q '╔' <<<"$viewed" || fail "borderwright-view did not show double.brd's corner ╔: $viewed"
top=$(sed -n 2p /usr/share/doc/borderwright/examples/borders/double.brd | tr -d '\r' | borderwright-view)
[[ $(sed -n 2p <<<"$viewed") == "$top" ]] || fail "borderwright-view does not show the border's top line: $viewed"
grep -qF "$top" /usr/share/doc/borderwright/examples/borders/GALLERY.md ||
  fail "borderwright-view shows double.brd's top line unlike the gallery: $top"
status=0
borderwright-view "$scratch/missing" >/dev/null 2>&1 || status=$?
((status == 1)) || fail "borderwright-view on a missing file exited $status, not 1"
echo "$viewed" | head -4

# The preview runs the installed program and its converter is the installed
# borderwright-view: a file missing shows here.
echo "-- the installed borderwright-preview on every design of the gallery"
[[ $(command -v borderwright-preview) == /usr/bin/borderwright-preview ]] ||
  fail "borderwright-preview is not /usr/bin/borderwright-preview"
# Every design frames the sample: the first line after the sample's header
# is the design's own top line.
for design in /usr/share/doc/borderwright/examples/borders/*.brd; do
  preview=$(cd "$scratch" && borderwright-preview "$design" </dev/null 2>&1) ||
    fail "the installed preview failed on $design: $preview"
  top=$(sed -n 2p "$design" | tr -d '\r' | borderwright-view)
  [[ $(sed -n 2p <<<"$preview") == "$top" ]] ||
    fail "the preview of $design does not show its top line: $preview"
done
echo "every design of the gallery previewed"

echo "-- the installed borderwright-border on a drawing and on every design"
# A drawing in UTF-8 becomes a border file that the preview shows as drawn;
# every design drawn and made again is the same file.
mkdir "$scratch/drawn"
cp tests/run/data/board_news.txt "$scratch/drawn/news.txt"
(cd "$scratch/drawn" && borderwright-border news.txt news.brd) || fail "borderwright-border failed with status $?"
preview=$(cd "$scratch/drawn" && borderwright-preview news.brd </dev/null 2>&1) ||
  fail "the preview of the border made failed: $preview"
[[ $(sed -n 2,4p <<<"$preview") == "$(sed -n 1,3p "$scratch/drawn/news.txt")" ]] ||
  fail "the preview does not show the drawing's top block: $preview"
for design in /usr/share/doc/borderwright/examples/borders/*.brd; do
  borderwright-border --draw "$design" | (cd "$scratch/drawn" && borderwright-border - again.brd) ||
    fail "borderwright-border could not draw and make $design again"
  cmp "$design" "$scratch/drawn/again.brd" || fail "$design drawn and made again differs"
done
[[ $(borderwright-border --version) == "borderwright-border 1.0.0" ]] ||
  fail "borderwright-border --version printed no version"
[[ $(borderwright-view --version) == "borderwright-view 1.0.0" ]] ||
  fail "borderwright-view --version printed no version"
echo "the drawing previewed as drawn; every design drawn and made again"

echo "-- borderwright --help and --version touch nothing"
mkdir "$scratch/asked"
cp -R /usr/share/doc/borderwright/examples/bbs/. "$scratch/asked"
before=$(cd "$scratch/asked" && find . -printf '%p %s %T@\n' | sort && cat msgs/auto.msg auto.tmp | md5sum)
(cd "$scratch/asked" && borderwright --help </dev/null) | grep -q '^Usage: borderwright' ||
  fail "borderwright --help printed no usage"
[[ $(cd "$scratch/asked" && borderwright --version </dev/null) == "borderwright 1.0.0" ]] ||
  fail "borderwright --version printed no version"
after=$(cd "$scratch/asked" && find . -printf '%p %s %T@\n' | sort && cat msgs/auto.msg auto.tmp | md5sum)
[[ $before == "$after" ]] || fail "borderwright --help or --version touched the directory"

echo "-- the installed units at work"
bash scripts/units_live.sh /usr

# A set-up for the system's manager, for the purge to remove: where no
# system manager runs, borderwright-enable writes the drop-ins and enables
# the path unit for the next boot; where one runs, it runs the service too.
echo "-- borderwright-enable for the system's manager"
system_dir=$(mktemp -d /var/lib/borderwright-package-XXXXXX)
chmod 0755 "$system_dir"
cp -R /usr/share/doc/borderwright/examples/bbs "$system_dir/bbs"
chown -R nobody:nogroup "$system_dir/bbs"
system_instance=$(systemd-escape --path "$system_dir/bbs")
{
  borderwright-enable "$system_dir/bbs" || fail "borderwright-enable for the system's manager failed with status $?"
  for dropin in "/etc/systemd/system/borderwright@$system_instance.service.d/borderwright-enable.conf" \
                "/etc/systemd/system/borderwright@$system_instance.path.d/borderwright-enable.conf" \
                "/etc/systemd/system/paths.target.wants/borderwright@$system_instance.path"; do
    [[ -e $dropin ]] || fail "borderwright-enable made no $dropin"
  done
  # The notice on configuring names enabled instances without the
  # drop-in: none here.
  notice=$(dpkg-reconfigure borderwright 2>&1) || fail "dpkg-reconfigure borderwright failed: $notice"
  grep -q 'without the drop-in' <<<"$notice" && fail "the notice names an instance that has its drop-in: $notice"
  rm "/etc/systemd/system/borderwright@$system_instance.service.d/borderwright-enable.conf"
  notice=$(dpkg-reconfigure borderwright 2>&1) || fail "dpkg-reconfigure borderwright failed: $notice"
  grep -qF "borderwright-enable $system_dir/bbs" <<<"$notice" ||
    fail "the notice does not name the instance without its drop-in: $notice"
  borderwright-enable "$system_dir/bbs" >/dev/null || fail "borderwright-enable again failed"
  echo "set up for the system's manager; the notice names an instance without its drop-in"
}

echo "-- dpkg --purge"
dpkg --purge borderwright
installed=false
left=()
while IFS= read -r path; do
  # Directories that other packages share (/usr/bin, /usr/share/man/man1)
  # stay; the package's own go.
  if [[ -d $path && ! -L $path ]]; then
    case $path in
      /usr/share/borderwright | /usr/share/doc/borderwright | /usr/share/doc/borderwright/*) left+=("$path") ;;
    esac
  elif [[ -e $path || -L $path ]]; then
    left+=("$path")
  fi
done <"$scratch/package-files"
((${#left[@]} == 0)) || fail "dpkg --purge left ${left[*]}"
leftover=$(find /etc/systemd /run/systemd \( -name 'borderwright@*' -o -name 'borderwright-enable.conf' \) 2>/dev/null)
[[ -z $leftover ]] || fail "dpkg --purge left drop-ins or enable links: $leftover"
echo "nothing of the package, no drop-in and no enable link left"
echo "package check: passed in $((SECONDS - started)) s"
