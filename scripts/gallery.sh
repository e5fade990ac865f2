#!/usr/bin/env bash
# Writes examples/borders/GALLERY.md (or the file given as the first
# argument) from the border files in examples/borders: each design, in the
# order of its random.lst, framing the same sample message as a real run of
# borderwright leaves it, shown in UTF-8 (by borderwright-preview). The
# program is $BORDERWRIGHT, default build/borderwright; build it first with
#   bash scripts/test.sh build
# Run this after changing, adding or removing a border file; a test fails
# while GALLERY.md is out of date.
set -euo pipefail
# Widths count bytes, one a column in code page 437.
export LC_ALL=C
repo=$(cd "$(dirname "$0")/.." && pwd)
designs=$repo/examples/borders
target=${1:-$designs/GALLERY.md}
source "$repo/scripts/build_helpers.sh"
export BORDERWRIGHT=${BORDERWRIGHT:-$(built_program "$repo/build")}
if [[ ! -x $BORDERWRIGHT ]]; then
  echo "gallery.sh: no program $BORDERWRIGHT: build it (bash scripts/test.sh build) or set BORDERWRIGHT" >&2
  exit 1
fi

caption() {
  case $1 in
    single.brd) echo "Single line." ;;
    double.brd) echo "Double line." ;;
    mixed.brd) echo "Double line across, single line down." ;;
    pillars.brd) echo "Single line across, double line down." ;;
    blocks.brd) echo "Solid blocks, two columns wide down the sides." ;;
    thick.brd) echo "Half blocks: a thin solid frame." ;;
    shade.brd) echo "Light shade." ;;
    ornate.brd) echo "Ornamented corners, with a blank row and column inside; its edges are quoted because they hold blanks." ;;
    shadow.brd) echo "Single line casting a shadow to the right and below." ;;
    ascii.brd) echo "Plain ASCII, for mail and logs." ;;
    rounded.brd) echo "Rounded corners in plain ASCII." ;;
    *) echo "" ;;
  esac
}

page=$(mktemp)
trap 'rm -f -- "$page"' EXIT
{
  echo "# Border gallery"
  echo
  echo "The border files in this folder, each framing the same sample message as a"
  echo "run of \`borderwright\` writes it back into \`auto.msg\` (code page 437, shown"
  echo "here in UTF-8). Copy one beside \`TOLP.CFG\` and name it there, or name them"
  echo "all in \`random.lst\` (as this folder's does) for a random pick. See how a"
  echo "border frames your own message with"
  echo "\`borderwright-preview BORDER.brd [MESSAGE]\`."
  echo
  echo "Written by \`scripts/gallery.sh\` from the border files; do not edit."
  while IFS= read -r name || [[ -n $name ]]; do
    name=${name%$'\r'}
    top=$(sed -n 2p "$designs/$name")
    top=${top%$'\r'}
    echo
    echo "## $name"
    echo
    description=$(caption "$name")
    echo "${description:+$description }${#top} columns wide."
    echo
    echo '```text'
    "$repo/commands/borderwright-preview" "$designs/$name"
    echo '```'
  done <"$designs/random.lst"
} >"$page"
cp -- "$page" "$target"
