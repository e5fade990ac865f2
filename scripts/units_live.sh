#!/usr/bin/env bash
# The systemd units at work, as installed under the prefix given as the first
# argument (its bin/borderwright-enable, bin/borderwright and
# lib/systemd/user/ units), under a service manager of the check's own
# (scripts/user_manager.sh), with the service running as the working
# directory's owner, nobody:
#   - borderwright-enable refuses what it must, writing nothing;
#   - borderwright-enable --help and --version answer, touching nothing;
#   - the shipped service with no drop-in changes nothing of nobody's;
#   - borderwright-enable --user frames the message already there, a new
#     message renamed into place and one written in place are each framed
#     once; a framing run's warning is its one line in the journal, the
#     service a success; a first run behind another run's held lock fails the service
#     with one line in the journal, and the next start frames the message;
#     a message directory moved out of the drop-in's reach fails until
#     borderwright-enable is run again; a failing run marks the service
#     failed, with one diagnostic for the start, and borderwright-enable
#     prints it and exits with its status;
#   - borderwright-enable --user --disable leaves no drop-in and no link.
# The working directory lies under /var/lib: the service has a /tmp of its
# own, and may write /run whatever its drop-in says, so only a directory
# elsewhere shows that it writes where the drop-in lets it and nowhere else.
# Needs root; run by scripts/units_check.sh and scripts/package_check.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$1
source scripts/user_manager.sh
units_test="units live test"
units_check_start "$prefix" "for a mount namespace and a working directory of nobody's"

scratch=$(mktemp -d /tmp/borderwright-live-XXXXXX)
site=$(mktemp -d /var/lib/borderwright-live-XXXXXX)
spare=$(mktemp -d /var/tmp/borderwright-live-XXXXXX)
cleanup() {
  stop_user_manager
  rm -rf "$scratch" "$site" "$spare" ${kept_shm:+"$kept_shm"}
  if [[ -n ${kept_semaphore-} ]]; then ipcrm -s "$kept_semaphore" 2>/dev/null || true; fi
}
trap cleanup EXIT
# nobody reaches the working directory through these.
chmod 0755 "$site"
owner=nobody
group=$(id -ng "$owner")
as_owner() { setpriv --reuid="$owner" --regid="$group" --init-groups -- "$@"; }

# The set-up needs --check's lines, and a failing service a failing run's
# exit status.
"$program" --help 2>/dev/null | grep -q -- '--check' ||
  fail "the program's --help lists no --check"
mkdir "$scratch/empty"
status=0
(cd "$scratch/empty" && "$program" </dev/null >/dev/null 2>&1) || status=$?
((status == 53)) || fail "a run without TOLP.CFG exits $status, not 53"

# example DIR BORDER: a copy of the installed example that frames with one
# border, so that a run by hand frames alike.
example() {
  cp -R "$prefix/share/doc/borderwright/examples/bbs" "$1"
  printf 'msgs\r\n%s\r\n' "$2" >"$1/TOLP.CFG"
  chmod 0644 "$1/TOLP.CFG"
}
# The service's working directory is nobody's alone: a run as anyone else,
# root with no capabilities included, can read nothing there.
work=$site/bbs
example "$work" stars.brd
chown -R "$owner:$group" "$work"
chmod -R go-rwx "$work"
by_hand=$scratch/by-hand
example "$by_hand" stars.brd
instance=$(systemd-escape --path "$work")
service=borderwright@$instance.service
path_unit=borderwright@$instance.path

# leftovers: the drop-ins and enable links of any instance, in the system's
# configuration and the check's manager's.
leftovers() {
  find /etc/systemd "$scratch/config" \( -name 'borderwright@*' -o -name borderwright-enable.conf \) 2>/dev/null
}

echo "-- borderwright-enable refuses, writing nothing"
root_owned=$site/root-owned
example "$root_owned" stars.brd
in_tmp=$scratch/in-tmp
example "$in_tmp" stars.brd
chown -R "$owner:$group" "$in_tmp"
in_var_tmp=$spare/bbs
example "$in_var_tmp" stars.brd
chown -R "$owner:$group" "$in_var_tmp"
chmod 0755 "$scratch" "$spare"
# expect_refusal NAME STATUS TEXT COMMAND...
expect_refusal() {
  local name=$1 expected=$2 text=$3 got=0 errors
  shift 3
  errors=$("$@" 2>&1 >/dev/null) || got=$?
  ((got == expected)) || fail "$name: exit status $got, not $expected: $errors"
  grep -qF -- "$text" <<<"$errors" || fail "$name: no \"$text\" in: $errors"
  [[ -z $(leftovers) ]] || fail "$name: left $(leftovers)"
}
expect_refusal "a directory of root's" 1 "chown it to the message system's user" "$enable" "$root_owned"
expect_refusal "a directory in /tmp" 1 "lies in /tmp" "$enable" "$in_tmp"
expect_refusal "a directory in /var/tmp" 1 "lies in /var/tmp" "$enable" "$in_var_tmp"
expect_refusal "no such directory" 1 "no such directory" "$enable" "$site/missing"
expect_refusal "the system's units, not as root" 1 "run it as root" as_owner "$enable" "$work"
expect_refusal "an unknown option" 2 "unknown option" "$enable" --now "$work"
expect_refusal "no directory" 2 "Usage: borderwright-enable" "$enable"
echo "refused a directory of root's, in /tmp and in /var/tmp, a missing one, a user's, wrong arguments"

echo "-- borderwright-enable --help and --version touch nothing"
# The version is the program's, whatever else is on the command line.
version=$("$program" --version)
for option in --version -V; do
  [[ $("$enable" "$option" "$work") == "borderwright-enable ${version#borderwright }" &&
     $version =~ ^borderwright\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    fail "borderwright-enable $option printed $("$enable" "$option"), not the program's $version"
done
for option in --help -h; do
  "$enable" "$option" "$work" | grep -q '^Usage: borderwright-enable' ||
    fail "borderwright-enable $option printed no usage"
done
[[ -z $(leftovers) ]] || fail "--help or --version left $(leftovers)"
echo "$("$enable" --version)"

echo "-- the units under a service manager of the check's own"
start_user_manager "$scratch" "$prefix/lib/systemd/user" || fail "no service manager to test with"
# verify also runs man on Documentation=; MANPATH lets it find the pages.
in_manager env MANPATH="$prefix/share/man" systemd-analyze --user verify "$service" "$path_unit"

framed_like_by_hand() { cmp -s "$work/msgs/auto.msg" "$by_hand/msgs/auto.msg"; }
service_ended() { [[ $(user_systemctl is-active "$service") =~ ^(inactive|failed)$ ]]; }
# What the runs wrote on their standard error, from the journal: each
# line's FIELD (MESSAGE, or _UID for the user it came from).
# Only lines after the mark count, once marked.
journal_mark=
mark_journal() {
  journal_mark=$(in_manager journalctl --quiet -n 0 --show-cursor | sed -n 's/^-- cursor: //p')
}
run_lines() {
  in_manager journalctl --quiet --no-pager -o export ${journal_mark:+--after-cursor="$journal_mark"} \
    _SYSTEMD_UNIT="$service" + _SYSTEMD_USER_UNIT="$service" | sed -n "s/^$1=//p"
}

echo "-- the shipped service alone runs as a user of its own and changes nothing"
# Readable by all for this part, so that the run gets as far as writing.
chmod -R go+rX "$work"
before=$(cd "$work" && find . -printf '%p %s %T@ %u\n' | sort && cat msgs/auto.msg auto.tmp | md5sum)
user_systemctl start "$service" 2>/dev/null || true
wait_until 30 service_ended || fail "the service without a drop-in did not end"
after=$(cd "$work" && find . -printf '%p %s %T@ %u\n' | sort && cat msgs/auto.msg auto.tmp | md5sum)
[[ $before == "$after" ]] || fail "the service without a drop-in changed the working directory"
{
  status=$(user_systemctl show -p ExecMainStatus --value "$service")
  [[ $(user_systemctl show -p Result --value "$service") == exit-code ]] && ((status >= 5 && status <= 76)) ||
    fail "the service without a drop-in did not fail with a report: $(user_systemctl show -p Result -p ExecMainStatus "$service")"
  has_lines() { [[ -n $(run_lines _UID) ]]; }
  wait_until 5 has_lines || fail "the service without a drop-in wrote no diagnostic"
  uids=$(run_lines _UID | sort -u | paste -sd ' ')
  [[ " $uids " != *" 0 "* ]] || fail "the service without a drop-in ran as root"
  echo "failed with status $status as user id $uids, changing nothing: $(run_lines MESSAGE | head -1)"
}
user_systemctl reset-failed "$service" 2>/dev/null || true
chmod -R go-rwx "$work"
mark_journal


# What the message system keeps beside its files, as its user: a file in
# /dev/shm and a System V semaphore. The runs must leave both alone, as
# they leave every other file of the owner's.
kept_shm=$(mktemp /dev/shm/borderwright-live-XXXXXX)
chown "$owner:$group" "$kept_shm"
kept_semaphore=$(as_owner ipcmk -S 1 | grep -o '[0-9]*$')
[[ -n $kept_semaphore ]] || fail "no System V semaphore could be made as $owner"
owners_ipc_kept() {
  [[ -f $kept_shm ]] || fail "a run as $owner removed $owner's $kept_shm"
  ipcs -s -i "$kept_semaphore" >/dev/null 2>&1 ||
    fail "a run as $owner removed $owner's System V semaphore $kept_semaphore"
}

echo "-- borderwright-enable --user: the message already there is framed"
(cd "$by_hand" && "$program" </dev/null >/dev/null)
in_manager "$enable" --user "$work" || fail "borderwright-enable --user failed with status $?"
framed_like_by_hand || fail "the message already there was not framed as a run by hand frames it"
dropins=$scratch/config/systemd/user
grep -qx "User=$owner" "$dropins/$service.d/borderwright-enable.conf" ||
  fail "the drop-in does not run the service as $owner: $(cat "$dropins/$service.d/borderwright-enable.conf")"
grep -qxF "ReadWritePaths=-\"$work/msgs\"" "$dropins/$service.d/borderwright-enable.conf" ||
  fail "the drop-in does not let the service write the message directory"
grep -qxF "PathChanged=$work/msgs/auto.msg" "$dropins/$path_unit.d/borderwright-enable.conf" ||
  fail "the path unit's drop-in does not watch the message file"
[[ -L $dropins/paths.target.wants/$path_unit ]] || fail "the path unit is not enabled"
[[ $(user_systemctl is-active "$path_unit") == active ]] || fail "the path unit did not start"
[[ -z $(ls -A "$work" | grep -vxE 'TOLP.CFG|auto.tmp|msgs|plain.brd|random.lst|stars.brd|\.borderwright\.lock') ]] ||
  fail "something was created in the working directory: $(ls -A "$work")"
echo "framed the message already there"

# new_message HOW TEXT: nobody puts a new message in place as HOW says; it
# is framed once, as a run by hand frames it, and the service ends.
new_message() {
  local how=$1 text=$2
  printf '%s' "$text" >"$by_hand/msgs/auto.msg"
  (cd "$by_hand" && "$program" </dev/null >/dev/null)
  case $how in
    "renamed into place")
      printf '%s' "$text" | as_owner tee "$work/msgs/new.msg" >/dev/null
      as_owner mv "$work/msgs/new.msg" "$work/msgs/auto.msg"
      ;;
    "written in place") printf '%s' "$text" | as_owner tee "$work/msgs/auto.msg" >/dev/null ;;
  esac
  wait_until 30 framed_like_by_hand || fail "a message $how was not framed (once) as by hand"
  wait_until 30 service_ended || fail "the service did not end after a message $how"
  [[ $(user_systemctl show -p Result --value "$service") == success ]] ||
    fail "the service failed on a message $how: $(run_lines MESSAGE)"
  echo "framed a message $how"
}
new_message "renamed into place" $'Ida\r\nA new message, renamed into place\r\n'
new_message "written in place" $'Jon\r\nAnother, written in place\r\n'
owners_ipc_kept
echo "the owner's file in /dev/shm and System V semaphore outlived the runs"
[[ -z $(run_lines MESSAGE) ]] || fail "runs that framed wrote on the standard error: $(run_lines MESSAGE)"

echo "-- a framing run's warning in the journal, once, the service a success"
# A body line of 41 characters sticks out of the frame: the first run frames
# it and says so; the second finds its write-back unchanged and says nothing.
new_message "renamed into place" $'Lou\r\nSee you at the meeting on Friday evening.\r\n'
warned() { [[ -n $(run_lines MESSAGE) ]]; }
wait_until 5 warned || fail "the framing run's warning did not reach the journal"
warning="borderwright: warning: $(realpath "$work/msgs/auto.msg"): 1 body line has 40 characters or more (line 2, with 41): such a line pushes the right edge of the frame out; break it before its 40th character"
[[ $(run_lines MESSAGE) == "$warning" ]] ||
  fail "the journal does not hold the framing run's warning alone, once: $(run_lines MESSAGE)"
echo "Result=$(user_systemctl show -p Result --value "$service"), the journal: $(run_lines MESSAGE)"
mark_journal

echo "-- a first run behind another run's lock"
# Another run holds the lock file while a new message comes in: the
# service's first run gives up after 10 seconds with 70, a failure that a
# second run at once would only meet again, so the service fails with it
# and the journal has its one diagnostic. Once the lock is free, the next
# start frames the message.
[[ -f $work/.borderwright.lock ]] || fail "the runs left no lock file"
(
  exec 9<"$work/.borderwright.lock"
  flock -x 9
  exec sleep 600
) &
holder=$!
busy() { run_lines MESSAGE | grep -q ': busy: another run in this directory held its lock for 10 seconds;'; }
text=$'Kay\r\nA message behind a held lock\r\n'
printf '%s' "$text" >"$by_hand/msgs/auto.msg"
(cd "$by_hand" && "$program" </dev/null >/dev/null)
printf '%s' "$text" | as_owner tee "$work/msgs/auto.msg" >/dev/null
wait_until 30 busy || { kill "$holder"; fail "the first run did not give up behind the held lock: $(run_lines MESSAGE)"; }
wait_until 30 service_ended || { kill "$holder"; fail "the service did not end behind the held lock"; }
kill "$holder"
wait "$holder" 2>/dev/null || true
[[ $(user_systemctl show -p Result --value "$service") == exit-code &&
   $(user_systemctl show -p ExecMainStatus --value "$service") == 70 ]] ||
  fail "a service whose first run met a held lock did not fail with 70: $(user_systemctl show -p Result -p ExecMainStatus "$service")"
framed_like_by_hand && fail "a run behind the held lock framed the message"
[[ $(run_lines MESSAGE | wc -l) -eq 1 ]] || fail "the held lock is not one line in the journal: $(run_lines MESSAGE)"
user_systemctl start "$service" 2>/dev/null || true
wait_until 30 framed_like_by_hand || fail "the start after the lock was freed did not frame the message"
[[ $(user_systemctl show -p Result --value "$service") == success ]] ||
  fail "the start after the lock was freed did not succeed: $(user_systemctl show -p Result --value "$service")"
echo "a first run behind a held lock failed the service with 70 and one line; the next start framed"
mark_journal

echo "-- a message directory moved out of the drop-in's reach"
# Beside the working directory, not in it: TOLP.CFG names it ..\moved.
moved=$site/moved
cp -R "$work/msgs" "$moved"
chown -R "$owner:$group" "$moved"
chmod -R go-rwx "$moved"
cp -R "$by_hand/msgs" "$scratch/moved"
printf '..\\moved\r\nstars.brd\r\n' | as_owner tee "$work/TOLP.CFG" >/dev/null
printf '..\\moved\r\nstars.brd\r\n' >"$by_hand/TOLP.CFG"
printf 'Lee\r\nA message in the new directory\r\n' >"$scratch/moved.msg"
as_owner tee "$moved/auto.msg" <"$scratch/moved.msg" >/dev/null
cp "$scratch/moved.msg" "$scratch/moved/auto.msg"
(cd "$by_hand" && "$program" </dev/null >/dev/null)
user_systemctl start "$service" 2>/dev/null || true
wait_until 30 service_ended || fail "the service did not end in a moved message directory"
cmp -s "$moved/auto.msg" "$scratch/moved.msg" || fail "the service wrote in a message directory the drop-in does not name"
status=$(user_systemctl show -p ExecMainStatus --value "$service")
[[ $(user_systemctl show -p Result --value "$service") == exit-code ]] && ((status >= 5 && status <= 76)) ||
  fail "a run in a moved message directory did not fail with a report: $(user_systemctl show -p Result -p ExecMainStatus "$service")"

read_only_diagnostic=$(run_lines MESSAGE | grep '^borderwright: ' | tail -1)
echo "a run in the moved message directory failed with status $status: $read_only_diagnostic"
grep -q 'borderwright-enable' <<<"$read_only_diagnostic" ||
  fail "the diagnostic of a read-only file system under a unit does not say to run borderwright-enable again: $read_only_diagnostic"

in_manager "$enable" --user "$work" >/dev/null || fail "borderwright-enable after the move failed with status $?"
cmp -s "$moved/auto.msg" "$scratch/moved/auto.msg" ||
  fail "borderwright-enable after the move did not frame the message as a run by hand frames it"
grep -qxF "ReadWritePaths=-\"$moved\"" "$dropins/$service.d/borderwright-enable.conf" &&
  grep -qxF "PathChanged=$moved/auto.msg" "$dropins/$path_unit.d/borderwright-enable.conf" ||
  fail "the drop-ins do not name the moved message directory: $(cat "$dropins/$service.d/borderwright-enable.conf" "$dropins/$path_unit.d/borderwright-enable.conf")"
echo "borderwright-enable again: the drop-ins name the moved directory and the message is framed"
mark_journal

echo "-- a failing run marks the service failed"
printf '..\\moved\r\ngone.brd\r\n' | as_owner tee "$work/TOLP.CFG" >/dev/null
printf 'Kim\r\nThis one finds no border\r\n' >"$scratch/unframed.msg"
as_owner tee "$moved/new.msg" <"$scratch/unframed.msg" >/dev/null
as_owner mv "$moved/new.msg" "$moved/auto.msg"
service_failed() { [[ $(user_systemctl is-active "$service") == failed ]]; }
wait_until 30 service_failed || fail "a run with no border file did not mark the service failed"
[[ $(user_systemctl show -p Result --value "$service") == exit-code &&
   $(user_systemctl show -p ExecMainStatus --value "$service") == 53 ]] ||
  fail "the failed service does not show the run's status 53: $(user_systemctl show -p Result -p ExecMainStatus "$service")"
cmp -s "$moved/auto.msg" "$scratch/unframed.msg" || fail "the failing run changed the message"
has_diagnostic() { grep -q "^borderwright: .*gone\.brd" <<<"$(run_lines MESSAGE)"; }
wait_until 5 has_diagnostic || fail "the journal has no diagnostic naming gone.brd: $(run_lines MESSAGE)"
# The second run would meet the same failure: it does not run, and the
# start leaves one line.
twice() { (($(run_lines MESSAGE | grep -c '^borderwright: ') > 1)); }
wait_until 2 twice && fail "the failure is written more than once for one start: $(run_lines MESSAGE)"
[[ $(run_lines _UID | sort -u) == "$(id -u "$owner")" ]] || fail "runs wrote to the journal as user ids $(run_lines _UID | sort -u | paste -sd ' ')"
echo "the service failed with status 53, its diagnostic in the journal from $owner's runs: $(run_lines MESSAGE | grep '^borderwright: ' | head -1)"
status=0
errors=$(in_manager "$enable" --user "$work" 2>&1 >/dev/null) || status=$?
((status == 53)) || fail "borderwright-enable on a failing set-up exited $status, not 53: $errors"
grep -q "^borderwright: .*gone\.brd" <<<"$errors" || fail "borderwright-enable did not print the run's diagnostic: $errors"
echo "borderwright-enable printed the failing run's diagnostic and exited 53"

echo "-- borderwright-enable --user --disable"
in_manager "$enable" --user --disable "$work" >/dev/null
[[ -z $(leftovers) ]] || fail "--disable left $(leftovers)"
[[ $(user_systemctl is-active "$path_unit") == inactive ]] || fail "--disable left the path unit running"
echo "units live test: passed"
