#!/usr/bin/env bash
# Fails when a test, fuzz target or benchmark does not open with the line
# that names what it covers, or names a file that is not there:
#
#   // Covers: src/host/replacement.cc, src/host/name_walk.cc,
#   //   commands/borderwright-preview
#
# The files checked are tests/**/*_test.cc, tests/soak/soak.cc, fuzz/*.cc and
# bench/*.cc. A named file is one of the project's own code: under src/, or
# an installed script under commands/ or bash-completion/. Each offender is
# printed; `grep -rlE '^//( Covers:|  ).*host/replacement\.cc' tests fuzz
# bench` finds the tests of a file, the lines wrapped on as well.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s globstar nullglob

checked=0
offenders=0

offend() {
  echo "covers check: $1" >&2
  offenders=$((offenders + 1))
}

# The names of the Covers line of "$1" and its continuation lines ("//"
# and at least two blanks), one a line; nothing when the file does not
# open with one.
covered_names() {
  local line list=""
  {
    IFS= read -r line || return 0
    [[ $line == "// Covers: "* ]] || return 0
    list=${line#"// Covers: "}
    while IFS= read -r line && [[ $line =~ ^//\ \ +([^ ].*)$ ]]; do
      list+=" ${BASH_REMATCH[1]}"
    done
  } <"$1"
  local name names
  IFS=',' read -ra names <<<"$list"
  for name in "${names[@]}"; do
    name=${name#"${name%%[! ]*}"}
    name=${name%"${name##*[! ]}"}
    echo "$name"
  done
}

for file in tests/**/*_test.cc tests/soak/soak.cc fuzz/*.cc bench/*.cc; do
  checked=$((checked + 1))
  mapfile -t names < <(covered_names "$file")
  if ((${#names[@]} == 0)); then
    offend "$file: its first line is not '// Covers: ' and the source files it checks"
    continue
  fi
  for name in "${names[@]}"; do
    if [[ -z $name ]]; then
      offend "$file: an empty name in its Covers: line"
    elif [[ $name == *..* || ($name != src/* && $name != commands/* &&
      $name != bash-completion/*) ]]; then
      offend "$file: covers $name, which is not under src/, commands/ or bash-completion/"
    elif [[ ! -f $name ]]; then
      offend "$file: covers $name, which does not exist"
    fi
  done
done

if ((offenders > 0)); then
  echo "covers check: $offenders problem(s) in $checked files" >&2
  exit 1
fi
echo "covers check: $checked files, each naming the source files it covers"
