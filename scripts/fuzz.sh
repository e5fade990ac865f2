#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (clang 14 cannot compile
# libstdc++ 12's <source_location>) under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each on its seed corpus.
#
#   scripts/fuzz.sh [BUILD_DIR] [TARGET=SECONDS ...]
#
# With no TARGET=SECONDS, every target runs for 60 seconds; a bare number
# instead of TARGET=SECONDS sets the time of every target not named.
# Example: scripts/fuzz.sh build-fuzz read_fuzz=60 run_fuzz=120
# FUZZ_CMAKE_ARGS adds CMake options.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_helpers.sh
build_dir=${1:-build-fuzz}
shift || true
default_seconds=60
declare -A seconds=()
for argument in "$@"; do
  if [[ $argument == *=* ]]; then
    seconds[${argument%%=*}]=${argument#*=}
  else
    default_seconds=$argument
  fi
done
# shellcheck disable=SC2086
CXX="${FUZZ_CXX:-clang++-16}" configure_build "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBORDERWRIGHT_TESTS=OFF -DBORDERWRIGHT_BENCH=OFF -DBORDERWRIGHT_SANITIZE=ON -DBORDERWRIGHT_FUZZ=ON ${FUZZ_CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$(nproc)"
for fuzzer_source in fuzz/*.cc; do
  fuzzer=$(basename "$fuzzer_source" .cc)
  time=${seconds[$fuzzer]:-$default_seconds}
  program=$(built_program "$build_dir" "$fuzzer")
  corpus="$build_dir/corpus-$fuzzer"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$fuzzer" ] && cp -r "fuzz/corpus/$fuzzer/." "$corpus/"
  echo "== $fuzzer for $time seconds"
  # A finding is written to the build directory, not the source tree.
  (cd "$build_dir" && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$program" -max_total_time="$time" -max_len=4096 -timeout=10 \
    -artifact_prefix="$fuzzer-" "corpus-$fuzzer")
done
