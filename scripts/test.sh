#!/usr/bin/env bash
# Builds Borderwright and its tests from nothing in BUILD_DIR (default
# build) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBORDERWRIGHT_WERROR="${BORDERWRIGHT_WERROR:-OFF}" -DBORDERWRIGHT_BENCH=ON
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
