#!/usr/bin/env bash
# How long a run takes that finds the message unchanged, with small files and
# the standard output redirected, side by side with `cmp -s auto.msg
# auto.tmp` on the same files: the least a program can do to tell that
# nothing changed. Builds borderwright in BUILD_DIR (default build-bench) and
# measures with hyperfine, installed from Debian's packages when missing.
# Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build_dir=${BUILD_DIR:-build-bench}
runs=${RUNS:-1000}

if ! command -v hyperfine >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends hyperfine
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBORDERWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target borderwright >/dev/null

scratch=$(mktemp -d /tmp/borderwright-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/msgs"
printf 'msgs\r\nplain.brd\r\n' >"$scratch/TOLP.CFG"
chmod 644 "$scratch/TOLP.CFG"  # a run as root obeys it only when no one else may write it
printf 'From the SysOp\r\n+----+\r\n| Welcome back to the board!  |\r\n+----+\r\n' >"$scratch/auto.tmp"
cp "$scratch/auto.tmp" "$scratch/msgs/auto.msg"
cd "$scratch"

# Both read the same two small files; borderwright also reads TOLP.CFG and
# writes its banner and status line to the redirected standard output.
"$repo/$build_dir/borderwright" | grep -q "NOT Changed" || { echo "the run did not find the message unchanged" >&2; exit 1; }
hyperfine -N --warmup 50 --runs "$runs" --output=null \
  --export-markdown "$scratch/result.md" \
  -n borderwright "$repo/$build_dir/borderwright" \
  -n 'cmp -s' 'cmp -s msgs/auto.msg auto.tmp'
cat "$scratch/result.md"
