#!/usr/bin/env bash
# Builds Borderwright (in BUILD_DIR, default build) and runs it once on a
# scratch copy of examples/bbs under /tmp, the way a message system would run
# it after each change, then shows the message file it left behind. The
# repository itself is never written to; the scratch copy stays, so running
# borderwright there again shows the unchanged case. Missing Debian packages
# for the build are installed first when run as root; otherwise it prints
# the apt-get line that installs them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/build_helpers.sh
install_missing_packages scripts/example.sh "${borderwright_build_packages[@]}"
build_dir=${BUILD_DIR:-build}
log=$(mktemp /tmp/borderwright-build-XXXXXX.log)
trap 'rm -f "$log"' EXIT
if ! { configure_build "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build_dir" --target borderwright; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
program=$(built_program "$build_dir")

scratch=$(mktemp -d /tmp/borderwright-example-XXXXXX)
cp -R examples/bbs/. "$scratch"
# A run as root obeys TOLP.CFG and random.lst only when no one else may write
# them, whatever the umask of the checkout was.
chmod 644 "$scratch/TOLP.CFG" "$scratch/random.lst"
# On a terminal the banner takes the screen's top rows and the run leaves the
# cursor on row 18, so start from an empty screen (with the same escape
# sequences the program itself uses, so no TERM is needed).
if [[ -t 1 ]]; then printf '\033[H\033[2J'; fi
(cd "$scratch" && "$program")
# The banner and the status line leave the cursor on row 18 of a terminal;
# redirected, they end without a line end.
[[ -t 1 ]] || echo
echo "== $scratch/msgs/auto.msg:"
tr -d '\r' <"$scratch/msgs/auto.msg"
echo "== again: cd $scratch && $program"
