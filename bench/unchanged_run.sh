#!/usr/bin/env bash
# How long a run takes that finds the message unchanged, with small files and
# the standard output redirected, side by side with an empty statically
# linked C program built on the spot (the least any program costs to start
# and end) and with `cmp -s auto.msg auto.tmp` on the same files (the least a
# program can do to tell that nothing changed). Prints the ratio of
# borderwright's median to the empty program's (target at most 1.2) and the
# system calls of one run.
# Builds borderwright in BUILD_DIR (default build-bench, relative to the
# repository or from the root) and measures RUNS (default 2000) runs of each
# with hyperfine, which it does not install: it is among the CI packages of
# scripts/deps.sh. Not run by CI.
# On a virtual machine a process's cost drifts by a tenth or more from one
# second to the next, and hyperfine runs all of one command's runs before
# the next command's: one call can land the empty program in a quiet second
# and borderwright in a busy one. So the call is made ROUNDS times (default
# 9), and the figure is the median of the rounds' ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_helpers.sh
build_dir=${BUILD_DIR:-build-bench}
runs=${RUNS:-2000}
rounds=${ROUNDS:-9}

if ! command -v hyperfine >/dev/null; then
  echo "unchanged_run.sh: hyperfine is missing; install it with the CI packages:" >&2
  echo "  apt-get install -y hyperfine   (see borderwright_ci_packages in scripts/deps.sh)" >&2
  exit 1
fi
configure_build "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBORDERWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target borderwright >/dev/null
program=$(built_program "$build_dir")

scratch=$(mktemp -d /tmp/borderwright-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
printf 'int main(void) { return 0; }\n' >"$scratch/empty.c"
"${CC:-cc}" -O2 -static -o "$scratch/empty" "$scratch/empty.c"
mkdir "$scratch/msgs"
printf 'msgs\r\nplain.brd\r\n' >"$scratch/TOLP.CFG"
chmod 644 "$scratch/TOLP.CFG"  # a run as root obeys it only when no one else may write it
printf 'From the SysOp\r\n+----+\r\n| Welcome back to the board!  |\r\n+----+\r\n' >"$scratch/auto.tmp"
cp "$scratch/auto.tmp" "$scratch/msgs/auto.msg"
cd "$scratch"

# All three start and end a process; cmp reads the same two small files;
# borderwright also reads TOLP.CFG and writes its banner and status line to
# the redirected standard output.
"$program" | grep -q "NOT Changed" || { echo "the run did not find the message unchanged" >&2; exit 1; }
: >"$scratch/ratios.txt"
for round in $(seq "$rounds"); do
  hyperfine -N --warmup 50 --runs "$runs" --output=null \
    --export-csv "$scratch/result.csv" --export-markdown "$scratch/result.md" \
    -n empty "$scratch/empty" \
    -n borderwright "$program" \
    -n 'cmp -s' 'cmp -s msgs/auto.msg auto.tmp' >/dev/null
  # The CSV's columns: command, mean, stddev, median, user, system, min, max.
  awk -F, 'NR > 1 { median[$1] = $4 }
    END { printf "%.3f\n", median["borderwright"] / median["empty"] }' \
    "$scratch/result.csv" >>"$scratch/ratios.txt"
  echo "round $round: borderwright / empty $(tail -n 1 "$scratch/ratios.txt")"
done
echo "the last round:"
cat "$scratch/result.md"
sort -n "$scratch/ratios.txt" | awk '{ ratio[NR] = $1 }
  END { printf "borderwright / empty: %.3f (median of %d rounds, each the ratio of the medians; target at most 1.2)\n",
               ratio[int((NR + 1) / 2)], NR }'
if command -v strace >/dev/null; then
  # The summary's last line: % time, seconds, usecs/call, calls, [errors,] total.
  calls_of() {
    strace -f -c -o "$scratch/calls.txt" "$1" >/dev/null
    awk '$NF == "total" { print $4 }' "$scratch/calls.txt"
  }
  echo "system calls of one run: $(calls_of "$program") (the empty program: $(calls_of "$scratch/empty"))"
fi
