#!/usr/bin/env bash
# Checks the systemd units as cmake --install writes them from the build
# directory given as the first argument (default build): systemd-analyze
# verify on both, the service's exposure as systemd-analyze security rates
# it, alone and with a drop-in as borderwright-enable writes it (each at most
# 3.0), then, as root, the units at work under a service manager of the
# check's own (scripts/units_live.sh) and borderwright-enable against the
# owner of the directories it sets up (scripts/units_hostile.sh). Run by
# .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${1:-build}" && pwd)
fail() {
  echo "units check: $*" >&2
  exit 1
}

# Installed under /run, not /tmp: the service has a /tmp of its own, where
# the program would not be.
scratch=$(mktemp -d /run/borderwright-units-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"

echo "-- systemd-analyze verify"
prefix=$scratch/usr
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
units=$prefix/lib/systemd/system
grep -qx "StandardOutput=null" "$units/borderwright@.service" &&
  grep -qx "StandardError=journal" "$units/borderwright@.service" ||
  fail "the installed service does not send its output to null and its errors to the journal"
# The first run's failure on a newer message is passed over, so that the
# second still runs; any other ends the service.
grep -qx -- "ExecStart=$prefix/bin/borderwright --newer-message-ok" "$units/borderwright@.service" &&
  grep -qx -- "ExecStart=$prefix/bin/borderwright" "$units/borderwright@.service" ||
  fail "the installed service does not start the installed program"
cmp -s "$units/borderwright@.service" "$prefix/lib/systemd/user/borderwright@.service" ||
  fail "the units for users' managers differ from the system's"
# verify also runs man on Documentation=; MANPATH lets it find the pages.
MANPATH=$prefix/share/man systemd-analyze verify "$units/borderwright@.path" \
  "$units/borderwright@.service"

echo "-- systemd-analyze security --offline=yes"
# exposure [ROOT] UNIT: the overall figure of the analysis.
exposure() {
  systemd-analyze security --offline=yes --no-pager "$@" |
    sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p'
}
root=$scratch/root
mkdir -p "$root/etc/systemd/system/borderwright@srv-bbs.service.d"
cp "$units/borderwright@.service" "$root/etc/systemd/system/"
alone=$(exposure --root="$root" borderwright@srv-bbs.service)
cat >"$root/etc/systemd/system/borderwright@srv-bbs.service.d/borderwright-enable.conf" <<'CONF'
[Service]
DynamicUser=no
RemoveIPC=no
User=bbs
Group=bbs
ReadWritePaths=-"/srv/bbs"
ReadWritePaths=-"/srv/bbs/msgs"
CONF
with_dropin=$(exposure --root="$root" borderwright@srv-bbs.service)
echo "exposure of borderwright@srv-bbs.service: $alone alone, $with_dropin with borderwright-enable's drop-in (User=bbs, DynamicUser=no, RemoveIPC=no, ReadWritePaths=)"
for figure in "$alone" "$with_dropin"; do
  [[ -n $figure ]] && awk -v figure="$figure" 'BEGIN { exit !(figure <= 3.0) }' ||
    fail "the service rates ${figure:-nothing}, above 3.0: $(systemd-analyze security --offline=yes --no-pager --root="$root" borderwright@srv-bbs.service | grep '✗')"
done

if ((EUID != 0)); then
  echo "units check: the live and hostile tests need root for a mount namespace and directories of nobody's; skipped"
  exit 0
fi
bash scripts/units_live.sh "$prefix"
bash scripts/units_hostile.sh "$prefix"
echo "units check: passed"
