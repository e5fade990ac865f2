# A service manager of the checks' own, for scripts/units_live.sh and
# scripts/units_hostile.sh, and how they start. Sourced, not run; needs root.
#
# systemd --user runs in a mount namespace of its own, where /run/systemd
# says that the machine was booted with systemd, so it starts without a
# system manager and nothing outside the namespace sees the mark. In the
# namespace:
#   - /run is a mount point (on some machines it is a plain directory, and a
#     sandboxed unit would then get an empty tmpfs there instead of it);
#   - /run/systemd/inaccessible holds the nodes that the system manager
#     makes at boot, which ProtectHome=, PrivateDevices= and the like mount
#     over what they hide;
#   - a journald of its own, on tmpfs, keeps the units' standard error, so
#     that journalctl shows it as on a real system.

# How each check that sources this starts: `fail` ends it with its name
# (`units_test`, set before), and the programs installed under the prefix
# (`$1`) are `enable` and `program`. Needs root, for which `$2` says why.
units_check_start() {
  fail() {
    echo "$units_test: $*" >&2
    exit 1
  }
  ((EUID == 0)) || fail "needs root $2"
  enable=$1/bin/borderwright-enable
  program=$1/bin/borderwright
  [[ -x $enable && -x $program ]] || fail "no borderwright-enable and borderwright in $1/bin"
}

# start_user_manager SCRATCH [UNIT_DIR]: starts the manager with its runtime
# and configuration directories in SCRATCH (UNIT_DIR, if given, is searched
# for units before the usual places) and waits until it runs. Sets
# manager_pid; returns 1, after printing why, where no manager can start.
start_user_manager() {
  local scratch=$1 unit_dir=${2-}
  manager_runtime=$scratch/runtime
  manager_config=$scratch/config
  mkdir -m 700 -p "$manager_runtime"
  mkdir -p "$manager_config"
  mkdir -p /run/systemd
  manager_environment=(XDG_RUNTIME_DIR="$manager_runtime" XDG_CONFIG_HOME="$manager_config")
  # An empty part after the colon adds the usual unit directories.
  [[ -z $unit_dir ]] || manager_environment+=(SYSTEMD_UNIT_PATH="$unit_dir:")
  env "${manager_environment[@]}" unshare --mount --propagation private bash -c '
    set -e
    mount --bind /run /run
    mount -t tmpfs -o mode=0755 tmpfs /run/systemd
    mkdir /run/systemd/system /run/systemd/inaccessible
    cd /run/systemd/inaccessible
    mkdir dir
    touch reg
    mkfifo fifo
    mknod chr c 0 0
    mknod blk b 0 0
    perl -MIO::Socket::UNIX -e "IO::Socket::UNIX->new(Local => q(sock), Listen => 1) or die"
    chmod 0000 reg dir fifo chr blk sock
    mount -t tmpfs -o mode=0755 tmpfs /run/log
    if [ -d /var/log/journal ]; then mount -t tmpfs -o mode=0755 tmpfs /var/log/journal; fi
    /lib/systemd/systemd-journald &
    echo $! >"$XDG_RUNTIME_DIR/journald.pid"
    for _ in $(seq 100); do
      [ -S /run/systemd/journal/stdout ] && break
      sleep 0.05
    done
    exec /lib/systemd/systemd --user' </dev/null >"$scratch/manager.log" 2>&1 &
  manager_pid=$!
  if ! wait_until 20 manager_up; then
    cat "$scratch/manager.log"
    echo "no service manager could start here"
    return 1
  fi
}

# stop_user_manager: ends the manager and its journald, if they run.
stop_user_manager() {
  if [[ -n ${manager_pid-} ]]; then
    kill "$manager_pid" 2>/dev/null || true
    wait "$manager_pid" 2>/dev/null || true
    manager_pid=
  fi
  if [[ -s ${manager_runtime-}/journald.pid ]]; then
    kill "$(cat "$manager_runtime/journald.pid")" 2>/dev/null || true
    rm -f "$manager_runtime/journald.pid"
  fi
}

# in_manager COMMAND...: runs the command in the manager's namespace and
# environment, as systemctl --user and journalctl there need.
in_manager() {
  nsenter -t "$manager_pid" -m env "${manager_environment[@]}" "$@"
}
user_systemctl() { in_manager systemctl --user "$@"; }
manager_up() {
  [[ $(user_systemctl is-system-running 2>/dev/null) =~ ^(running|degraded)$ ]]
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
