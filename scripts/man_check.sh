#!/usr/bin/env bash
# Checks the manual page doc/borderwright.1 as groff and man read it: any
# warning fails. Run by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
page=doc/borderwright.1
warnings=$(groff -man -ww -z "$page" 2>&1)
warnings+=$(man --warnings -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  echo "$page: $warnings" >&2
  exit 1
fi
# The page's synopsis and the program's version follow the project's.
version=$(sed -n 's/^project(Borderwright VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
grep -q "^\.TH BORDERWRIGHT 1 [0-9-]* \"Borderwright $version\"" "$page" || {
  echo "$page: its title line does not name Borderwright $version" >&2
  exit 1
}
grep -qF "borderwright $version" "$page" || {
  echo "$page: --version is not described as printing borderwright $version" >&2
  exit 1
}
echo "manual page check: passed"
