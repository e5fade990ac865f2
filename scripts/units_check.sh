#!/usr/bin/env bash
# Checks the systemd units as cmake --install writes them from the build
# directory given as the first argument (default build): systemd-analyze
# verify on both, then, as root, a live check under a service manager of its
# own: a new message renamed into place, and one written in place, are each
# framed by the service as a run by hand frames them, and the service's
# second run finds the message unchanged. Run by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${1:-build}" && pwd)
fail() {
  echo "units check: $*" >&2
  exit 1
}

scratch=$(mktemp -d /tmp/borderwright-units-XXXXXX)
manager=
cleanup() {
  if [[ -n $manager ]]; then
    kill "$manager" 2>/dev/null || true
    wait "$manager" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "-- systemd-analyze verify"
prefix=$scratch/usr
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
units=$prefix/lib/systemd/system
grep -qx "ExecStart=$prefix/bin/borderwright" "$units/borderwright@.service" ||
  fail "the installed service does not start the installed program"
# verify also runs man on Documentation=; MANPATH lets it find the page.
MANPATH=$prefix/share/man systemd-analyze verify "$units/borderwright@.path" \
  "$units/borderwright@.service"

if ((EUID != 0)); then
  echo "units check: the live check needs root for a mount namespace; skipped"
  exit 0
fi

echo "-- the units under a service manager of their own"
# A user manager in a mount namespace of its own, where /run/systemd says
# that the machine was booted with systemd: so it starts without a system
# manager, and nothing outside the namespace sees the mark.
runtime=$scratch/runtime
mkdir -m 700 "$runtime"
mkdir -p /run/systemd
XDG_RUNTIME_DIR=$runtime unshare --mount --propagation private bash -c \
  'mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system && exec /lib/systemd/systemd --user' \
  </dev/null >"$scratch/manager.log" 2>&1 &
manager=$!
user_systemctl() {
  nsenter -t "$manager" -m env XDG_RUNTIME_DIR="$runtime" systemctl --user "$@"
}
# wait_until SECONDS COMMAND...: polls the command until it succeeds.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
manager_up() {
  [[ $(user_systemctl is-system-running 2>/dev/null) =~ ^(running|degraded)$ ]]
}
if ! wait_until 20 manager_up; then
  cat "$scratch/manager.log"
  echo "units check: no service manager could start here; live check skipped"
  exit 0
fi

# The user manager reads units from $XDG_RUNTIME_DIR/systemd/user. There is
# no journal, so a drop-in keeps the runs' output in a file.
mkdir -p "$runtime/systemd/user/borderwright@.service.d"
cp "$units"/borderwright@.path "$units"/borderwright@.service "$runtime/systemd/user/"
printf '[Service]\nStandardOutput=append:%s\n' "$scratch/runs.log" \
  >"$runtime/systemd/user/borderwright@.service.d/output.conf"
: >"$scratch/runs.log"
user_systemctl daemon-reload

# The service's working directory, and a twin framed by hand; one border,
# so that both frame alike.
work=$scratch/bbs
by_hand=$scratch/by-hand
for dir in "$work" "$by_hand"; do
  cp -R "$prefix/share/doc/borderwright/examples/bbs" "$dir"
  printf 'msgs\r\nstars.brd\r\n' >"$dir/TOLP.CFG"
  # Instructions no one else may write, whatever the umask.
  chmod 644 "$dir/TOLP.CFG" "$dir/random.lst"
done
instance=$(systemd-escape --path "$work")
user_systemctl enable --quiet --runtime --now "borderwright@$instance.path"
[[ $(user_systemctl is-active "borderwright@$instance.path") == active ]] ||
  fail "the path unit did not start"

framings=0
# new_message HOW TEXT: puts a new message in place as HOW says, waits
# until the service has framed it and ended, and compares with the twin.
new_message() {
  local how=$1 text=$2
  printf '%s' "$text" >"$by_hand/msgs/auto.msg"
  (cd "$by_hand" && "$prefix/bin/borderwright" </dev/null >/dev/null)
  case $how in
    "renamed into place")
      printf '%s' "$text" >"$work/msgs/new.msg"
      mv "$work/msgs/new.msg" "$work/msgs/auto.msg"
      ;;
    "written in place") printf '%s' "$text" >"$work/msgs/auto.msg" ;;
  esac
  framings=$((framings + 1))
  framed() { cmp -s "$work/msgs/auto.msg" "$by_hand/msgs/auto.msg"; }
  ended() {
    [[ $(grep -ac 'has NOT Changed\.' "$scratch/runs.log") -ge $framings &&
       $(user_systemctl is-active "borderwright@$instance.service") == inactive ]]
  }
  wait_until 30 framed || fail "a message $how was not framed"
  wait_until 30 ended || fail "the service's second run did not end finding the message unchanged"
  [[ $(grep -aoc 'Using stars\.brd border file\.' "$scratch/runs.log") -eq $framings ]] ||
    fail "a message $how was not framed exactly once"
  grep -aq ' in module TOLP ' "$scratch/runs.log" && fail "a run reported: $(cat "$scratch/runs.log")"
  echo "framed a message $how"
}
new_message "renamed into place" $'Ida\r\nA new message, renamed into place\r\n'
new_message "written in place" $'Jon\r\nAnother, written in place\r\n'
[[ $(user_systemctl is-active "borderwright@$instance.path") == active ]] ||
  fail "the path unit stopped watching"
echo "units check: passed"
