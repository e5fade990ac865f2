#!/usr/bin/env bash
# Makes a 50 MB file of comma-, quote- and blank-rich lines with CR LF ends,
# then reads it to its end side by side: awk counting lines and fields, and
# read_bench with ReadLine and ReadField at several block sizes. Not run by
# CI. Usage: bench/read_bench.sh [BUILD_DIR] (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_helpers.sh
build_dir=${1:-build-bench}
configure_build "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DBORDERWRIGHT_TESTS=OFF -DBORDERWRIGHT_BENCH=ON >/dev/null
cmake --build "$build_dir" --target read_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/read.txt"
# Deterministic lines: quoted fields with commas and blanks inside, padded
# unquoted fields, numbers, empty fields; about 60 bytes a line.
awk 'BEGIN {
  srand(7)
  target = 50 * 1024 * 1024
  while (size < target) {
    n = int(rand() * 6) + 2
    line = ""
    for (i = 0; i < n; i++) {
      r = rand()
      if (r < 0.25) field = "\"quoted, with  blanks " int(rand() * 1000) "\""
      else if (r < 0.5) field = "  padded field " int(rand() * 100) "  "
      else if (r < 0.75) field = int(rand() * 100000) "." int(rand() * 100)
      else if (r < 0.85) field = ""
      else field = "word" int(rand() * 10)
      line = line (i ? "," : "") field
    }
    printf "%s\r\n", line
    size += length(line) + 2
  }
}' > "$file"
echo "file: $(stat -c %s "$file") bytes, $(awk 'END{print NR}' "$file") lines"

TIMEFORMAT='%R s'
# Warm the page cache so that every reader sees the same file from memory.
cat "$file" >/dev/null
echo "== awk 'END{print NR}' ($(readlink -f "$(command -v awk)"))"
for run in 1 2 3; do time awk 'END{print NR}' "$file" >/dev/null; done
echo "== awk -F, '{n+=NF} END{print n}'"
for run in 1 2 3; do time awk -F, '{n+=NF} END{print n}' "$file" >/dev/null; done
echo "== read_bench"
"$(built_program "$build_dir" read_bench)" "$file" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
