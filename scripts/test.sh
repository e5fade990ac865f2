#!/usr/bin/env bash
# Builds Borderwright and its tests in the build directory given as the first
# argument (default build; a fresh checkout builds from nothing, an existing
# directory is brought up to date) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBORDERWRIGHT_WERROR="${BORDERWRIGHT_WERROR:-OFF}" -DBORDERWRIGHT_BENCH=ON
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
