#!/usr/bin/env bash
# valgrind memcheck over the program's end-to-end runs, each in a scratch
# copy of examples/bbs with the standard input from /dev/null: a changed
# message framed with a named border, the unchanged run after it, a failing
# run (no framed copy), a changed message with a random border, and checks
# (--check) of a changed message and of the failing set-up. Builds the
# program linked dynamically (valgrind sees no leak in a static program) in
# the build directory given (default build-memcheck). Any memory error, any
# block not freed at the end, or a run that does not end as expected fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-memcheck}
source scripts/deps.sh
source scripts/build_helpers.sh
install_missing_packages scripts/memcheck.sh valgrind
configure_build "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBORDERWRIGHT_TESTS=OFF -DBORDERWRIGHT_STATIC=OFF >/dev/null
cmake --build "$build_dir" --target borderwright -j "$(nproc)" >/dev/null
program=$(built_program "$build_dir")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r examples/bbs "$scratch/named"
printf 'msgs\r\nstars.brd\r\n' >"$scratch/named/TOLP.CFG"
cp -r examples/bbs "$scratch/failing"
rm "$scratch/failing/auto.tmp"
cp -r examples/bbs "$scratch/random"
# A run as root obeys TOLP.CFG and random.lst only when no one else may write
# them, whatever the umask.
chmod 644 "$scratch"/*/TOLP.CFG "$scratch"/*/random.lst

failed=0
# memcheck NAME DIRECTORY TEXT STATUS [ARGUMENT...]: one run in DIRECTORY,
# whose output must hold TEXT and whose exit status must be STATUS (the
# error's number after a report).
memcheck() {
  local log="$scratch/$1.log" output="$scratch/$1.out"
  local status=0
  (cd "$2" && valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all --log-file="$log" "$program" "${@:5}" </dev/null >"$output" 2>/dev/null) || status=$?
  local errors heap
  errors=$(grep -o 'ERROR SUMMARY: [0-9]* errors' "$log" | grep -o '[0-9]*' || echo '?')
  heap=$(grep -o 'total heap usage: .*' "$log" || echo 'no heap summary')
  echo "memcheck: $1: $errors errors; $heap; $(grep -o 'in use at exit: .*' "$log" || true)"
  if [ "$status" -eq 99 ]; then
    cat "$log"
    echo "memcheck: $1: valgrind found errors or leaks"
    failed=1
  elif [ "$status" -ne "$4" ]; then
    echo "memcheck: $1: exit status $status, not $4"
    failed=1
  fi
  if ! grep -aq "$3" "$output"; then
    echo "memcheck: $1: the run's output lacks \"$3\""
    failed=1
  fi
}

memcheck "check of a changed message" "$scratch/named" "message: changed" 0 --check
memcheck "check of a failing set-up" "$scratch/failing" "File not found in module TOLP" 53 --check
memcheck "changed message, named border" "$scratch/named" "Using stars.brd border file." 0
memcheck "unchanged message" "$scratch/named" "VoriZuvided has NOT Changed." 0
memcheck "failing run" "$scratch/failing" "File not found in module TOLP" 53
memcheck "changed message, random border" "$scratch/random" " border file." 0
exit "$failed"
