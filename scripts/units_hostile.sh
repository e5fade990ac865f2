#!/usr/bin/env bash
# borderwright-enable, as installed under the prefix given as the first
# argument, against the owner of the working directory: root sets up
# directories of nobody's, whose names, links and TOLP.CFG nobody chose.
# Each row is a set-up for the system's manager where none runs (a mount
# namespace without /run/systemd, and a stand-in systemctl that only notes
# what it was asked, as the system's units of the prefix are not
# installed):
#   - a refused row exits with 1, names the value it refused, writes no
#     drop-in and asks systemctl nothing;
#   - an accepted row writes the two drop-ins, which are then read back as
#     systemd parses them: copied to a service manager of the check's own
#     (scripts/user_manager.sh) and shown by systemctl show, each value as
#     the directories are named; --disable removes them again.
# The /srv, /var/lib and /home set-ups are also set up for that manager
# (--user), and their messages framed by the service (in /srv, a message
# that auto.msg links to, and a new one renamed in beside it).
# Needs root; run by scripts/units_check.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$1
source scripts/user_manager.sh
units_test="units hostile test"
units_check_start "$prefix" ": root sets up directories of nobody's"

owner=nobody
group=$(id -ng "$owner")
# A user who is neither root nor the owner, for a directory of another's.
other=daemon
id -u "$other" >/dev/null 2>&1 || fail "no user $other for a directory of another user's"

scratch=$(mktemp -d /run/borderwright-hostile-XXXXXX)
# The places a site keeps its working directory in, each made here.
srv_site=$(mktemp -d /srv/borderwright-hostile-XXXXXX)
var_lib_site=$(mktemp -d /var/lib/borderwright-hostile-XXXXXX)
home_site=$(mktemp -d /home/borderwright-hostile-XXXXXX)
cleanup() {
  stop_user_manager
  rm -rf "$scratch" "$srv_site" "$var_lib_site" "$home_site"
  # What a failed row may have left of its set-up.
  find /etc/systemd/system -maxdepth 1 -name 'borderwright@*hostile*' -exec rm -rf {} + 2>/dev/null || true
}
trap cleanup EXIT
chmod 0755 "$scratch" "$srv_site" "$var_lib_site"
# A home directory of the owner's, as /home/USER is its user's.
chown "$owner:$group" "$home_site"
chmod 0755 "$home_site"

# The stand-in systemctl: it notes its arguments, one call a line.
standin=$scratch/standin
mkdir "$standin"
asked=$scratch/systemctl-asked
cat >"$standin/systemctl" <<EOF
#!/bin/sh
echo "\$*" >>"$asked"
EOF
chmod 0755 "$standin/systemctl"
# without_manager COMMAND...: COMMAND where no system manager runs.
without_manager() {
  env PATH="$standin:$PATH" unshare --mount --propagation private bash -c '
    if [ -d /run/systemd ]; then mount -t tmpfs -o mode=0755 tmpfs /run/systemd; fi
    exec "$@"' without-manager "$@"
}

start_user_manager "$scratch" "$prefix/lib/systemd/user" || fail "no service manager to read the drop-ins with"
user_units=$scratch/config/systemd/user

# leftovers: the drop-ins and enable links of any instance, in the system's
# configuration and the check's manager's.
leftovers() {
  find /etc/systemd "$user_units" \( -name 'borderwright@*' -o -name borderwright-enable.conf \) 2>/dev/null
}
[[ -z $(leftovers) ]] || fail "drop-ins or enable links stand before the test: $(leftovers)"

# working_directory DIR: a copy of the example, nobody's alone, in DIR
# (its parents, made for a name with a slash in it, root's).
working_directory() {
  mkdir -p "$(dirname "$1")"
  cp -R "$prefix/share/doc/borderwright/examples/bbs" "$1"
  printf 'msgs\r\nstars.brd\r\n' >"$1/TOLP.CFG"
  chown -R "$owner:$group" "$1"
  chmod -R go-w "$1"
}
# owned_directory DIR: an empty directory of nobody's.
owned_directory() {
  mkdir -p "$(dirname "$1")"
  mkdir "$1"
  chown "$owner:$group" "$1"
}
# moved_messages WORK DIR: nobody's message directory is DIR, reached
# through the link WORK/msgs, a link of nobody's.
moved_messages() {
  owned_directory "$2"
  mv "$1/msgs/auto.msg" "$2/auto.msg"
  rm -r "$1/msgs"
  ln -s "$2" "$1/msgs"
  chown -h "$owner:$group" "$1/msgs"
}
# linked_message WORK DIR: WORK/msgs/auto.msg is nobody's link to
# DIR/auto.msg, nobody's.
linked_message() {
  owned_directory "$2"
  mv "$1/msgs/auto.msg" "$2/auto.msg"
  ln -s "$2/auto.msg" "$1/msgs/auto.msg"
  chown -h "$owner:$group" "$1/msgs/auto.msg"
}
# message_directory_named WORK FIELD: TOLP.CFG names FIELD as the message
# directory.
message_directory_named() {
  printf '%s\r\nstars.brd\r\n' "$2" >"$1/TOLP.CFG"
}

# Names that a unit must not hold, and names that it holds as they are,
# each in a component of the working directory, of the message directory
# and of where auto.msg leads.
hostile_names=(
  "refused carriage return:"$'a\rExecStartPre=+/bin/touch /etc/hostile\rb'
  "refused line feed:"$'a\nExecStartPre=+/bin/touch /etc/hostile\nb'
  "refused line feed at the end:"$'a\n'
  "refused tab:"$'a\tb'
  "refused escape:"$'a\e[2Jb'
  "refused delete:"$'a\x7fb'
  "refused C1 control:"$'a\xc2\x85b'
  "refused line separator:"$'a\xe2\x80\xa8b'
  "refused paragraph separator:"$'a\xe2\x80\xa9b'
  "refused not UTF-8:"$'a\xffb'
  "refused double quote:"'a" "b'
  "refused backslash:"'a\'
  "accepted percent:"'a%nb%%'
  "accepted single quote:""a'b"
  "accepted blanks:"' a b '
)

expected_paths=()
expected_file=
# expect_accepted ROW DIR: the set-up of DIR is written, and systemd reads
# from it the owner, the directories in expected_paths and the message file
# expected_file, as they are named; --disable removes it again.
expect_accepted() {
  local row=$1 dir=$2 errors status=0 instance
  rm -f "$asked"
  errors=$(without_manager "$enable" "$dir" 2>&1 >/dev/null) || status=$?
  ((status == 0)) || fail "$row: refused with status $status: $errors"
  instance=$(systemd-escape --path -- "$(realpath -e -- "$dir")")
  [[ $(cat "$asked") == "--system enable --quiet borderwright@$instance.path" ]] ||
    fail "$row: systemctl was asked: $(cat "$asked")"
  local unit
  for unit in "borderwright@$instance.service" "borderwright@$instance.path"; do
    mkdir -p "$user_units/$unit.d"
    cp "/etc/systemd/system/$unit.d/borderwright-enable.conf" "$user_units/$unit.d/"
  done
  user_systemctl daemon-reload
  read_back "$row" "borderwright@$instance"
  rm -r "$user_units/borderwright@$instance".*.d
  without_manager "$enable" --disable "$dir" >/dev/null
  [[ -z $(leftovers) ]] || fail "$row: --disable left $(leftovers)"
}
# read_back ROW UNIT: what systemd made of UNIT's drop-ins. A line that a
# name had split off would show, as an ExecStartPre= or as a setting
# changed.
read_back() {
  local row=$1 unit=$2 shown paths
  shown=$(user_systemctl show -p User -p Group -p DynamicUser -p RemoveIPC -p ExecStartPre "$unit.service" | sort)
  [[ $shown == "$(printf 'DynamicUser=no\nGroup=%s\nRemoveIPC=no\nUser=%s' "$group" "$owner")" ]] ||
    fail "$row: systemd read the service's drop-in as: $shown"
  # systemctl show puts a path in double quotes where a shell would need
  # them; xargs takes them off again.
  paths=$(user_systemctl show -p ReadWritePaths --value "$unit.service" | xargs -n 1 printf '%s\n')
  [[ $paths == "$(printf -- '-%s\n' "${expected_paths[@]}")" ]] ||
    fail "$row: systemd read ReadWritePaths= as: $paths, not: ${expected_paths[*]}"
  shown=$(user_systemctl show -p Paths --value "$unit.path")
  [[ $shown == "$expected_file (PathChanged)" ]] ||
    fail "$row: systemd read PathChanged= as: $shown, not: $expected_file"
}
# expect_refused ROW TEXT DIR: the set-up of DIR is refused with a line
# that holds TEXT, and nothing is written or asked.
expect_refused() {
  local row=$1 text=$2 dir=$3 errors status=0
  rm -f "$asked"
  errors=$(without_manager "$enable" "$dir" 2>&1 >/dev/null) || status=$?
  ((status == 1)) || fail "$row: exit status $status, not 1: $errors"
  grep -qF -- "$text" <<<"$errors" || fail "$row: no \"$text\" in: $errors"
  [[ $errors != *$'\r'* && $errors != *$'\e'* ]] || fail "$row: the refusal holds a control character: $(printf '%q' "$errors")"
  [[ ! -e $asked ]] || fail "$row: systemctl was asked: $(cat "$asked")"
  [[ -z $(leftovers) ]] || fail "$row: left $(leftovers)"
}
shown() {
  local LC_ALL=C.UTF-8
  printf '%q' "$1"
}

echo "-- names that a unit must not hold, or holds as they are"
rows=0
for entry in "${hostile_names[@]}"; do
  label=${entry%%:*}
  hostile=${entry#*:}
  verdict=${label%% *}
  kind=${label#* }
  row=$srv_site/row$((rows++))
  mkdir "$row"
  chmod 0755 "$row"
  work=$row/bbs
  # The working directory, named by root through nobody's link, its
  # message directory beside it, so that --check names nothing hostile.
  working_directory "$row/w$hostile"
  moved_messages "$row/w$hostile" "$row/clean"
  rm "$row/w$hostile/msgs"
  up=..
  slashes=${hostile//[^\/]/}
  for ((i = 0; i < ${#slashes}; i++)); do up+='\..'; done
  message_directory_named "$row/w$hostile" "$up\\clean"
  ln -s "$row/w$hostile" "$row/link"
  chown -h "$owner:$group" "$row/link"
  if [[ $verdict == refused ]]; then
    expect_refused "a working directory with a $kind" "the working directory $(shown "$row/w$hostile")" "$row/link"
  else
    expected_paths=("$row/w$hostile" "$row/clean")
    expected_file=$row/clean/auto.msg
    expect_accepted "a working directory with $kind" "$row/link"
  fi
  # The message directory, through nobody's link msgs.
  working_directory "$work"
  moved_messages "$work" "$row/m$hostile"
  if [[ $verdict == refused ]]; then
    expect_refused "a message directory with a $kind" \
      "the message directory $work/msgs leads to $(shown "$row/m$hostile")" "$work"
  else
    expected_paths=("$work" "$row/m$hostile")
    expected_file=$row/m$hostile/auto.msg
    expect_accepted "a message directory with $kind" "$work"
  fi
  rm -r "$work"
  # Where auto.msg leads.
  working_directory "$work"
  linked_message "$work" "$row/t$hostile"
  if [[ $verdict == refused ]]; then
    expect_refused "a message link target with a $kind" \
      "leads to $(shown "$row/t$hostile/auto.msg"); its directory $(shown "$row/t$hostile")" "$work"
  else
    expected_paths=("$work" "$work/msgs" "$row/t$hostile")
    expected_file=$work/msgs/auto.msg
    expect_accepted "a message link target with $kind" "$work"
  fi
  echo "$label: $(shown "$hostile")"
done

echo "-- directories the service is never given"
row=$srv_site/places
mkdir "$row"
chmod 0755 "$row"
work=$row/bbs
working_directory "$work"
# place TEXT FIELD: TOLP.CFG names FIELD as the message directory, which is
# refused with TEXT.
place() {
  message_directory_named "$work" "$2"
  expect_refused "the message directory $2" "$1" "$work"
}
place "the message directory /, which lies in /," ""
place "the message directory /etc, which lies in /etc," 'C:\etc'
place "the message directory /root, which lies in /root," 'C:\root'
# Another user's, and one every user may write.
mkdir "$row/others" "$row/everyone's"
chown "$other:" "$row/others"
chmod 0777 "$row/everyone's"
place "the message directory $row/others, which the user $owner cannot write" '..\others'
place "the message directory $row/everyone's, which every user may write (mode 777)" "..\\everyone's"
# nobody's links to each of them.
links=0
for target in / /etc /root /usr/lib "$row/others" /var/lib/systemd /run /var/tmp; do
  link=$row/link$((links++))
  ln -s "$target" "$link"
  chown -h "$owner:$group" "$link"
  place "the message directory $link leads to $target" "..\\${link##*/}"
done
message_directory_named "$work" msgs
# A working directory that a link of nobody's leads to /etc: nobody does not
# own /etc, but the link's directory is nobody's.
ln -s /etc "$row/etc-link"
chown -h "$owner:$group" "$row/etc-link"
expect_refused "a working directory that leads to /etc" "belongs to root" "$row/etc-link"
# auto.msg as nobody's link to /etc/shadow, and to a file in /etc that is
# not there.
for target in /etc/shadow /etc/hostile; do
  rm "$work/msgs/auto.msg"
  ln -s "$target" "$work/msgs/auto.msg"
  chown -h "$owner:$group" "$work/msgs/auto.msg"
  expect_refused "auto.msg linked to $target" \
    "the message file $work/msgs/auto.msg leads to $target; its directory /etc, which lies in /etc," "$work"
done
[[ ! -e /etc/hostile ]] || fail "a refused set-up made /etc/hostile"
echo "refused /, /etc, /root, another user's, one every user may write, links to them, auto.msg linked into /etc"

echo "-- the places a site keeps its working directory in"
# In /srv, auto.msg is a link to the message in a store of nobody's beside
# the working directory: the service writes there, and the path unit,
# which watches the link, sees a new message renamed in there.
for site in "$srv_site" "$var_lib_site" "$home_site"; do
  work=$site/bbs
  working_directory "$work"
  expected_paths=("$work" "$work/msgs")
  expected_file=$work/msgs/auto.msg
  if [[ $site == "$srv_site" ]]; then
    linked_message "$work" "$site/store"
    expected_paths+=("$site/store")
  fi
  expect_accepted "a working directory in $site" "$work"
  # Set up for the check's manager, the service frames the message there as
  # a run by hand frames a copy.
  rm -rf "$scratch/by-hand"
  cp -RL "$work" "$scratch/by-hand"
  chown -R root:root "$scratch/by-hand"
  (cd "$scratch/by-hand" && "$program" </dev/null >/dev/null)
  in_manager "$enable" --user "$work" >/dev/null ||
    fail "borderwright-enable --user $work failed with status $?"
  framed_like_by_hand() { cmp -s "$work/msgs/auto.msg" "$scratch/by-hand/msgs/auto.msg"; }
  framed_like_by_hand || fail "the service did not frame the message in $work as a run by hand frames it"
  if [[ $site == "$srv_site" ]]; then
    printf 'Ida\r\nA new message in the store\r\n' >"$scratch/by-hand/msgs/auto.msg"
    (cd "$scratch/by-hand" && "$program" </dev/null >/dev/null)
    printf 'Ida\r\nA new message in the store\r\n' |
      setpriv --reuid="$owner" --regid="$group" --init-groups -- tee "$site/store/new.msg" >/dev/null
    mv "$site/store/new.msg" "$site/store/auto.msg"
    wait_until 30 framed_like_by_hand || fail "a message renamed into the store was not framed"
    [[ -L $work/msgs/auto.msg ]] || fail "the service replaced the link auto.msg instead of the message it leads to"
  fi
  in_manager "$enable" --user --disable "$work" >/dev/null
  [[ -z $(leftovers) ]] || fail "--user --disable in $site left $(leftovers)"
  echo "set up and framed in $site"
done
echo "units hostile test: passed"
