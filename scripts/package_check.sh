#!/usr/bin/env bash
# Makes the Debian package from the build directory given as the first
# argument (default build), installs it on this machine with dpkg -i, runs
# the installed borderwright in a copy of the installed example directory,
# checks that it framed the message as the program in the build directory
# does, and removes the package again. Needs root; run by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${1:-build}" && pwd)
if ((EUID != 0)); then
  echo "scripts/package_check.sh: installs a package: run it as root" >&2
  exit 1
fi
fail() {
  echo "package check: $*" >&2
  exit 1
}

scratch=$(mktemp -d /tmp/borderwright-package-XXXXXX)
installed=false
cleanup() {
  if $installed; then dpkg -r borderwright >/dev/null; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "-- cpack -G DEB"
cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/package" >/dev/null
package=$(echo "$scratch"/package/borderwright_*.deb)
[[ -f $package ]] || fail "cpack made no package"
dpkg-deb --info "$package"
# Static: nothing to depend on at run time.
[[ -z $(dpkg-deb --field "$package" Depends Pre-Depends) ]] || fail "the package has dependencies"
contents=$(dpkg-deb --contents "$package" | awk '{print $6}')
for path in ./usr/bin/borderwright ./usr/share/man/man1/borderwright.1 \
            ./usr/share/doc/borderwright/examples/bbs/TOLP.CFG \
            ./usr/share/doc/borderwright/examples/bbs/msgs/auto.msg \
            ./usr/lib/systemd/system/borderwright@.path \
            ./usr/lib/systemd/system/borderwright@.service; do
  grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done
grep -qxF ./usr/share/doc/borderwright/examples/borders/random.lst <<<"$contents" ||
  fail "the border designs are not in the package"

echo "-- dpkg -i"
dpkg -i "$package"
installed=true
[[ $(command -v borderwright) == /usr/bin/borderwright ]] || fail "borderwright is not /usr/bin/borderwright"
grep -qx 'ExecStart=/usr/bin/borderwright' /usr/lib/systemd/system/borderwright@.service ||
  fail "the installed service does not start /usr/bin/borderwright"
# The manual page as man shows it: any warning fails.
warnings=$(man --warnings -l /usr/share/man/man1/borderwright.1 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man warns about the installed page: $warnings"

echo "-- the installed borderwright on a copy of the installed example"
cp -R /usr/share/doc/borderwright/examples/bbs "$scratch/installed"
# A run as root obeys instructions no one else may write, whatever the umask.
chmod 644 "$scratch/installed/TOLP.CFG" "$scratch/installed/random.lst"
output=$(cd "$scratch/installed" && borderwright </dev/null)
grep -aq ' in module TOLP ' <<<"$output" && fail "the installed program reported: $output"
# The example picks its border at random: frame the same message with the
# same border by the program in the build directory and compare.
border=$(grep -ao 'Using [^ ]* border file\.$' <<<"$output" | cut -d' ' -f2) ||
  fail "the installed program did not frame the message: $output"
echo "framed with $border"
cp -R examples/bbs "$scratch/built"
printf 'msgs\r\n%s\r\n' "$border" >"$scratch/built/TOLP.CFG"
chmod 644 "$scratch/built/TOLP.CFG" "$scratch/built/random.lst"
(cd "$scratch/built" && "$build_dir/borderwright" </dev/null >/dev/null)
cmp "$scratch/installed/msgs/auto.msg" "$scratch/built/msgs/auto.msg" ||
  fail "the installed program framed the message differently"
cmp -s "$scratch/installed/msgs/auto.msg" examples/bbs/msgs/auto.msg &&
  fail "the message was not written back"
output=$(cd "$scratch/installed" && borderwright </dev/null)
grep -aq 'has NOT Changed\.$' <<<"$output" || fail "a second run did not find the message unchanged: $output"

# The preview runs the installed program and reads its own files from
# share/borderwright: a file missing there shows here.
echo "-- the installed borderwright-preview"
[[ $(command -v borderwright-preview) == /usr/bin/borderwright-preview ]] ||
  fail "borderwright-preview is not /usr/bin/borderwright-preview"
preview=$(cd "$scratch" && borderwright-preview /usr/share/doc/borderwright/examples/bbs/stars.brd </dev/null) ||
  fail "the installed preview failed: $preview"
grep -qxF "* $(printf '%-40s' '')*" <<<"$preview" ||
  fail "the installed preview did not show stars.brd framing its sample: $preview"
# Every design of the gallery frames the sample: the first line after the
# sample's header is the design's own top line.
for design in /usr/share/doc/borderwright/examples/borders/*.brd; do
  preview=$(cd "$scratch" && borderwright-preview "$design" </dev/null) ||
    fail "the installed preview failed on $design: $preview"
  top=$(sed -n 2p "$design" | tr -d '\r' | perl /usr/share/borderwright/cp437-to-utf8)
  [[ $(sed -n 2p <<<"$preview") == "$top" ]] ||
    fail "the preview of $design does not show its top line: $preview"
done
echo "every design of the gallery previewed"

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

echo "-- dpkg -r"
dpkg -r borderwright
installed=false
[[ ! -e /usr/bin/borderwright ]] || fail "dpkg -r left /usr/bin/borderwright"
echo "package check: passed"
