#!/usr/bin/env bash
# Builds Borderwright and its tests in the build directory given as the first
# argument (default build; a fresh checkout builds from nothing, an existing
# directory is brought up to date) and runs every test. Missing Debian
# packages are installed first when run as root; otherwise it prints the
# apt-get line that installs them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/build_helpers.sh
install_missing_packages scripts/test.sh "${borderwright_test_packages[@]}"
build_dir=${1:-build}
# The benchmarks are built when Google Benchmark is installed.
configure_build "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBORDERWRIGHT_WERROR="${BORDERWRIGHT_WERROR:-OFF}"
cmake --build "$build_dir" -j "$(nproc)"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" || status=$?
# ctest lists the skipped tests bare; what each said when it skipped
# (GTEST_SKIP's message, after its "file:line: Skipped") is in ctest's log.
skips=$(awk '
  / Test: / && /^[0-9]+\/[0-9]+ / { name = $3; reading = 0 }
  /^<end of output>$/ { reading = 0 }
  reading && /^\[  SKIPPED \]/ {
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
    reading = 0
  }
  reading { reason = reason == "" ? $0 : reason " " $0 }
  /:[0-9]+: Skipped$/ { reading = 1; reason = "" }
' "$build_dir/Testing/Temporary/LastTest.log" | sort)
if [[ -n $skips ]]; then
  echo
  echo "Skipped, and why:"
  printf '%s\n' "$skips"
fi
exit "$status"
