#!/usr/bin/env bash
# Checks the systemd units as cmake --install writes them from the build
# directory given as the first argument (default build): systemd-analyze
# verify on both, then, as root, a live check under a service manager of its
# own: a new message renamed into place, and one written in place, are each
# framed by the service as a run by hand frames them, and the service's
# second run finds the message unchanged, with nothing on the standard
# error; a first run that ends with 70 behind another run's lock is
# followed by a second that frames; a failing run marks the service failed
# (Result=exit-code, its status the error's number) and its standard error
# is the diagnostic, one line. Run by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${1:-build}" && pwd)
fail() {
  echo "units check: $*" >&2
  exit 1
}

scratch=$(mktemp -d /tmp/borderwright-units-XXXXXX)
manager=
holder=
cleanup() {
  if [[ -n $holder ]]; then
    kill "$holder" 2>/dev/null || true
  fi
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
# The first run's failure is passed over, so that the second still runs.
grep -qx "StandardOutput=null" "$units/borderwright@.service" &&
  grep -qx "StandardError=journal" "$units/borderwright@.service" ||
  fail "the installed service does not send its output to null and its errors to the journal"
grep -qx "ExecStart=-$prefix/bin/borderwright" "$units/borderwright@.service" &&
  grep -qx "ExecStart=$prefix/bin/borderwright" "$units/borderwright@.service" ||
  fail "the installed service does not start the installed program twice, the first run's failure passed over"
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
# no journal, so a drop-in keeps the runs' standard error in a file, and
# their standard output (which the unit discards) in another, to tell what
# they did.
mkdir -p "$runtime/systemd/user/borderwright@.service.d"
cp "$units"/borderwright@.path "$units"/borderwright@.service "$runtime/systemd/user/"
printf '[Service]\nStandardOutput=append:%s\nStandardError=append:%s\n' \
  "$scratch/runs.log" "$scratch/errors.log" \
  >"$runtime/systemd/user/borderwright@.service.d/output.conf"
: >"$scratch/runs.log"
: >"$scratch/errors.log"
user_systemctl daemon-reload

# The service's working directory, and a twin framed by hand; one border,
# so that both frame alike.
work=$scratch/bbs
by_hand=$scratch/by-hand
for dir in "$work" "$by_hand"; do
  cp -R "$prefix/share/doc/borderwright/examples/bbs" "$dir"
  printf 'msgs\r\nstars.brd\r\n' >"$dir/TOLP.CFG"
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
  [[ -s $scratch/errors.log ]] && fail "a normal run wrote to the standard error: $(cat "$scratch/errors.log")"
  echo "framed a message $how"
}
new_message "renamed into place" $'Ida\r\nA new message, renamed into place\r\n'
new_message "written in place" $'Jon\r\nAnother, written in place\r\n'
[[ $(user_systemctl is-active "borderwright@$instance.path") == active ]] ||
  fail "the path unit stopped watching"

service=borderwright@$instance.service
service_property() { user_systemctl show -p "$1" --value "$service"; }
service_ended() { [[ $(user_systemctl is-active "$service") =~ ^(inactive|failed)$ ]]; }

# Another run holds the working directory while a new message comes in: the
# service's first run gives up after 10 seconds with 70, which the service
# passes over, and once the lock is free the second run frames the message.
# The lock is held as a run holds it: on the directory, and on the lock file.
install -m 600 /dev/null "$work/.borderwright.lock"
# One process holds both, so that ending it gives both back.
(
  exec 8<"$work" 9<"$work/.borderwright.lock"
  flock -x 8
  flock -x 9
  exec sleep 600
) &
holder=$!
busy() { grep -q ': busy: another run in this directory held its lock for 10 seconds;' "$scratch/errors.log"; }
printf 'Kay\r\nA message behind a held lock\r\n' >"$by_hand/msgs/auto.msg"
(cd "$by_hand" && "$prefix/bin/borderwright" </dev/null >/dev/null)
printf 'Kay\r\nA message behind a held lock\r\n' >"$work/msgs/auto.msg"
wait_until 30 busy || fail "the first run did not give up behind the held lock: $(cat "$scratch/errors.log")"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
framed() { cmp -s "$work/msgs/auto.msg" "$by_hand/msgs/auto.msg"; }
wait_until 30 framed || fail "the second run did not frame the message after the first ended with 70"
wait_until 30 service_ended || fail "the service did not end"
[[ $(service_property Result) == success ]] ||
  fail "a service whose second run framed the message did not succeed: $(service_property Result)"
[[ $(wc -l <"$scratch/errors.log") -eq 1 ]] ||
  fail "the first run's diagnostic is not one line: $(cat "$scratch/errors.log")"
echo "a first run that ended with 70 was followed by a second that framed"

# A failing run: the border file is gone. Both runs fail the same way, and
# the second's exit status, the error's number, is the service's.
: >"$scratch/errors.log"
rm "$work/stars.brd" "$by_hand/stars.brd"
printf 'Lea\r\nA message without its border\r\n' >"$by_hand/msgs/auto.msg"
expected=$(cd "$by_hand" && "$prefix/bin/borderwright" </dev/null 2>&1 >/dev/null) && fail "the run by hand did not fail"
expected=${expected//$by_hand/$work}
printf 'Lea\r\nA message without its border\r\n' >"$work/msgs/auto.msg"
two_lines() { [[ $(wc -l <"$scratch/errors.log") -ge 2 ]] && service_ended; }
wait_until 30 two_lines || fail "the service's runs did not both fail: $(cat "$scratch/errors.log")"
[[ $(service_property Result) == exit-code ]] ||
  fail "a failing run did not mark the service failed: Result=$(service_property Result)"
[[ $(service_property ExecMainStatus) == 53 ]] ||
  fail "the service's status is not the error's number: $(service_property ExecMainStatus)"
[[ $(user_systemctl is-failed "$service") == failed ]] || fail "the service is not failed"
while IFS= read -r line; do
  [[ $line == "$expected" ]] || fail "the standard error holds \"$line\", not the diagnostic \"$expected\""
done <"$scratch/errors.log"
[[ $expected == "borderwright: $work/stars.brd: not found: "* ]] ||
  fail "the diagnostic does not name the missing border file: $expected"
echo "a failing run marked the service failed, its standard error the diagnostic"
echo "units check: passed"
