#!/usr/bin/env bash
# The soak test: the message system replaces auto.msg at random moments while
# runs of the program start in a loop, four at once (tests/soak/soak.cc says
# what is checked). SECONDS (default 60) in all: three quarters with each
# message renamed in, as the message system should write it, the rest with
# each message written in place, where only the end state is checked. Builds
# in the build directory given (default build), as scripts/test.sh does.
#
#   bash scripts/soak.sh [BUILD_DIR] [SECONDS] [plain]
#
# With "plain", the whole time goes to the program run as on a file system
# that cannot exchange two names: under strace, every exchange fails as it
# does there (EINVAL), so the run takes its plain rename. The message is
# renamed in, and the messages that rename loses are counted instead of
# failing the soak.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_helpers.sh
build_dir=${1:-build}
seconds=${2:-60}
mode=${3:-}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  configure_build "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target soak borderwright -j "$(nproc)" >/dev/null
program=$(built_program "$build_dir")
soak=$(built_program "$build_dir" soak)
if [ "$mode" = plain ]; then
  wrapper=$(mktemp /tmp/borderwright-plain-rename-XXXXXX)
  trap 'rm -f "$wrapper"' EXIT
  printf '#!/bin/sh\nexec strace -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:error=EINVAL "%s"\n' \
    "$program" >"$wrapper"
  chmod +x "$wrapper"
  "$soak" "$wrapper" "$seconds" rename --count-losses
  exit
fi
rename_seconds=$((seconds * 3 / 4))
status=0
"$soak" "$program" "$rename_seconds" rename || status=1
"$soak" "$program" "$((seconds - rename_seconds))" inplace || status=1
exit "$status"
