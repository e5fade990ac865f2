#!/usr/bin/env bash
# Checks the manual pages as the build directory given as the first argument
# (default build) holds them, their installed paths filled in for its
# prefix, as groff and man read them: any warning fails. Each names
# Borderwright's version on its title line and has its exit statuses. Run by
# .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
fail() {
  echo "$*" >&2
  exit 1
}
version=$(sed -n 's/^project(Borderwright VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
for name in borderwright borderwright-preview borderwright-enable borderwright-view borderwright-border; do
  page=$build_dir/doc/$name.1
  [[ -f $page ]] || fail "$page: not there; configure the build directory first"
  warnings=$(groff -man -ww -z "$page" 2>&1)
  warnings+=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$page: $warnings"
  grep -q "^\.TH ${name^^} 1 [0-9-]* \"Borderwright $version\"" "$page" ||
    fail "$page: its title line does not name Borderwright $version"
  grep -qx '\.SH EXIT STATUS' "$page" || fail "$page: no EXIT STATUS section"
  grep -q '@[A-Z_]*@' "$page" && fail "$page: a path was not filled in: $(grep -o '@[A-Z_]*@' "$page" | head -1)"
done
grep -qF "borderwright $version" "$build_dir/doc/borderwright.1" ||
  fail "borderwright.1: --version is not described as printing borderwright $version"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build_dir/CMakeCache.txt")
grep -qF "$prefix/share/doc/borderwright/examples/bbs" "$build_dir/doc/borderwright.1" ||
  fail "borderwright.1: the example's place under $prefix is not filled in"
echo "manual page check: passed"
