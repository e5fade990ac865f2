#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (clang 14 cannot compile
# libstdc++ 12's <source_location>) under AddressSanitizer and runs
# each for SECONDS (default 60) on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-fuzz}
seconds=${2:-60}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
CXX="${FUZZ_CXX:-clang++-16}" cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBORDERWRIGHT_TESTS=OFF -DBORDERWRIGHT_BENCH=OFF -DBORDERWRIGHT_SANITIZE=ON -DBORDERWRIGHT_FUZZ=ON
cmake --build "$build_dir" -j "$(nproc)"
for fuzzer_source in fuzz/*.cc; do
  fuzzer=$(basename "$fuzzer_source" .cc)
  corpus="$build_dir/corpus-$fuzzer"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$fuzzer" ] && cp -r "fuzz/corpus/$fuzzer/." "$corpus/"
  "$build_dir/$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$corpus"
done
