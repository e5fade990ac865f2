#!/usr/bin/env bash
# How long a changed run takes on a big message, and how much memory it
# needs. The message has LINES_COUNT (default 1,000,000) body lines of 0 to
# 44 characters, about 24 MB; each round times, side by side:
#   borderwright  the whole run: compare, frame into auto.tmp, write back;
#   awk           an awk program that writes the same framed lines once;
#   cat           `cat auto.msg > x && cat x > y`, the bytes that must move.
# Everything lives in /dev/shm so that flushes to disk do not decide it.
# Prints the median and the least of ROUNDS (default 7) rounds of each, the
# ratios (on a busy machine the median of the ratios within each round is the
# fairer figure), and the peak resident memory of a run at a tenth of the
# size and at full size.
# Builds borderwright in BUILD_DIR (default build-bench). Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_helpers.sh
build_dir=${BUILD_DIR:-build-bench}
rounds=${ROUNDS:-7}
lines=${LINES_COUNT:-1000000}

configure_build "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DBORDERWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target borderwright >/dev/null
program=$(built_program "$build_dir")

scratch=$(mktemp -d /dev/shm/borderwright-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir msgs
printf 'msgs\r\nframe.brd\r\n' >TOLP.CFG
chmod 644 TOLP.CFG  # a run as root obeys it only when no one else may write it
rule="+-----------------------------------------+"
blank="|                                         |"
printf '2,1\r\n%s\r\n%s\r\n|,|\r\n%s\r\n' "$rule" "$blank" "$rule" >frame.brd

# A message of `count` body lines of 0 to 44 characters under a header.
make_message() {
  awk -v count="$1" 'BEGIN {
    srand(1)
    text = "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs."
    printf "From the SysOp\r\n"
    for (i = 0; i < count; i++) {
      printf "%s\r\n", substr(text, i % 30 + 1, int(rand() * 45))
    }
  }'
}
make_message "$lines" >message.big
make_message $((lines / 10)) >message.small

cat >frame.awk <<'AWK'
BEGIN { RS = "\r\n"; ORS = "\r\n"; pad = sprintf("%40s", "") }
NR == 1 { print; print rule; print blank; next }
{ n = 40 - length($0); if (n < 1) n = 1; print "| " $0 substr(pad, 1, n) "|" }
END { print rule }
AWK

prepare() {
  cp "$1" msgs/auto.msg
  printf 'an older message\r\n' >auto.tmp
}

# Wall time of one command in microseconds.
time_of() {
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) ))
}

run_borderwright() { "$program" >/dev/null; }
run_awk() { awk -v rule="$rule" -v blank="$blank" -f frame.awk message.big >x; }
run_cat() { cat message.big >x && cat x >y; }

# Both must make the same framed copy, or the comparison means nothing.
prepare message.big
run_borderwright
run_awk
cmp -s x auto.tmp || { echo "awk and borderwright frame differently" >&2; exit 1; }
cmp -s x msgs/auto.msg || { echo "the message file was not written back" >&2; exit 1; }

declare -a bw_times awk_times cat_times
for ((round = 0; round < rounds; round++)); do
  prepare message.big
  bw_times+=("$(time_of run_borderwright)")
  awk_times+=("$(time_of run_awk)")
  cat_times+=("$(time_of run_cat)")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The ratio of two runs made one right after the other in the same round,
# for every round: the machine's load changes less within a round.
ratios() {
  local -n top=$1 bottom=$2
  for ((i = 0; i < ${#top[@]}; i++)); do echo "${top[i]} / ${bottom[i]}" | bc -l; done
}
median_real() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
least() { printf '%s\n' "$@" | sort -n | head -1; }
bw=$(median "${bw_times[@]}")
aw=$(median "${awk_times[@]}")
ct=$(median "${cat_times[@]}")
bw_least=$(least "${bw_times[@]}")
aw_least=$(least "${awk_times[@]}")
ct_least=$(least "${cat_times[@]}")

peak_of() {
  prepare "$1"
  /usr/bin/time -f %M "$program" 2>&1 >/dev/null | tail -1
}
peak_small=$(peak_of message.small)
peak_big=$(peak_of message.big)

size=$(stat -c %s message.big)
ms() { echo "$1 / 1000" | bc -l; }
echo "message: $lines body lines, $size bytes; $rounds rounds, median and least"
printf '%-14s %8.1f ms %8.1f ms\n' borderwright "$(ms "$bw")" "$(ms "$bw_least")" \
  awk "$(ms "$aw")" "$(ms "$aw_least")" cat "$(ms "$ct")" "$(ms "$ct_least")"
printf 'borderwright / awk: %.3f per round (median), %.3f of medians, %.3f of least (target at most 0.667)\n' \
  "$(ratios bw_times awk_times | median_real)" "$(echo "$bw / $aw" | bc -l)" \
  "$(echo "$bw_least / $aw_least" | bc -l)"
printf 'borderwright / cat: %.2f per round (median), %.2f of medians, %.2f of least (target at most 2)\n' \
  "$(ratios bw_times cat_times | median_real)" "$(echo "$bw / $ct" | bc -l)" \
  "$(echo "$bw_least / $ct_least" | bc -l)"
echo "peak memory: $peak_small KB at $((lines / 10)) lines, $peak_big KB at $lines lines (target under 8192 KB)"
