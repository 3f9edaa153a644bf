#!/usr/bin/env bash
# The systemd unit at work: a fresh Debian root with systemd and the package, booted with
# systemd-nspawn, where fenneld-com@ttyFENNEL.service serves a SAVE and a "$" listing to the
# installed fennel over a pseudo-terminal pair. Where no container can be booted here, says so
# and skips. A container has no udev and so no device units: the instance is started from a copy
# of the template without its binding to the device, the one difference from a real machine.
# Usage: tests/package/service.sh PACKAGE.deb
set -uo pipefail
deb=$(realpath "$1")
work=$(mktemp -d /tmp/fenneld-service-test.XXXXXX)
root=$work/root
nspawn=
cleanup() {
    if [[ -n $nspawn ]] && kill -0 "$nspawn" 2>/dev/null; then
        kill -TERM "$nspawn"
        for _ in $(seq 50); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$nspawn" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; shift; [[ $# -gt 0 ]] && printf '%s\n' "$@" | sed 's/^/     /' | head -n 40; failed=$((failed + 1)); }
finish() { echo "(in $SECONDS s)"; echo "service: $passed passed, $failed failed"; exit $((failed > 0)); }
skip() { echo "service: skipped: $*"; exit 0; }

command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn (package systemd-container)"

sources=$(grep -l debian-archive-keyring /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
if ! timeout 600 mmdebstrap --variant=minbase --mode=root --include=systemd,systemd-sysv,dbus,socat \
        --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount --include="$deb" \
        --aptopt='Acquire::Retries "1"' --aptopt='Acquire::http::Timeout "30"' \
        "$suite" "$root" ${sources:+"$sources"} </dev/null >"$work/mmdebstrap.log" 2>&1; then
    fail "mmdebstrap: a $suite root with systemd and the package" "$(tail -n 20 "$work/mmdebstrap.log")"
    finish
fi
sed '/^BindsTo=dev-/d; /^After=dev-/d' "$root/lib/systemd/system/fenneld-com@.service" \
    >"$root/etc/systemd/system/fenneld-com@.service"

systemd-nspawn --register=no --keep-unit --console=passive -q -D "$root" -b --machine=fenneld-test \
    >"$work/boot.log" 2>&1 </dev/null &
nspawn=$!
inside() { timeout 60 nsenter -t "$leader" -m -u -i -n -p "$@"; }
# The container's init is nspawn's child once it has forked; its manager answers once it is up.
leader= state=
for _ in $(seq 120); do
    kill -0 "$nspawn" 2>/dev/null || break
    leader=$(awk '{print $1}' "/proc/$nspawn/task/$nspawn/children" 2>/dev/null)
    if [[ -n $leader && $(cat "/proc/$leader/comm" 2>/dev/null) == systemd ]]; then
        state=$(inside systemctl is-system-running --wait 2>&1) && break
        [[ $state == degraded ]] && break
    fi
    sleep 0.5
done
[[ $state == running || $state == degraded ]] || skip "no container boots here (${state:-nspawn ended}: $(tail -n 3 "$work/boot.log" | tr '\n' ' '))"
ok "booted the root in systemd-nspawn ($state)"

# The pseudo-terminal pair: /dev/ttyFENNEL for the service, /run/c64 for fennel.
inside systemd-run -q --unit=ptypair socat pty,raw,echo=0,link=/dev/ttyFENNEL,group=dialout,perm=0660 \
    pty,raw,echo=0,link=/run/c64
for _ in $(seq 50); do inside test -e /run/c64 && break; sleep 0.1; done
if out=$(inside systemctl start fenneld-com@ttyFENNEL.service 2>&1) &&
        [[ $(inside systemctl is-active fenneld-com@ttyFENNEL.service) == active ]]; then
    ok "fenneld-com@ttyFENNEL.service started"
else
    fail "fenneld-com@ttyFENNEL.service started" "$out" "$(inside journalctl -q --no-pager -u fenneld-com@ttyFENNEL.service)"
    finish
fi
# Active comes at the fork; the server is itself once its log says ready.
served=$root/var/lib/fenneld/ttyFENNEL
for _ in $(seq 100); do grep -q ready "$served/fenneld.log" 2>/dev/null && break; sleep 0.1; done
pid=$(inside systemctl show -P MainPID fenneld-com@ttyFENNEL.service)
uid=$(inside awk '/^Uid:/ {print $2}' "/proc/$pid/status")
user=$(inside getent passwd "$uid" | cut -d: -f1)
if [[ $user == fenneld ]]; then ok "runs as the system user fenneld"; else fail "runs as fenneld" "pid $pid uid $uid user $user"; fi

head -c 3000 /dev/urandom >"$root/srv/game.prg"
saved=$(inside fennel --serial /run/c64 save /srv/game.prg 2>&1)
if cmp -s "$root/srv/game.prg" "$served/game,prg"; then ok "SAVE into /var/lib/fenneld/ttyFENNEL"; else fail "SAVE" "$saved"; fi
owner=$(inside stat -c %U:%G /var/lib/fenneld/ttyFENNEL/game,prg 2>&1)
if [[ $owner == fenneld:fenneld ]]; then ok "saved file belongs to fenneld:fenneld"; else fail "owner of the saved file" "$owner"; fi
listing=$(inside fennel --serial /run/c64 dir 2>&1)
if [[ $listing == *'"GAME"'*PRG*'BLOCKS'* ]]; then ok '"$" listing shows it'; else fail '"$" listing' "$listing"; fi
inside systemctl stop fenneld-com@ttyFENNEL.service
log=$(cat "$served/fenneld.log" 2>/dev/null)
if [[ $log == "fenneld 0.19"*'Open [1]: "game'*'Open [0]: "$"'*Terminated. ]]; then ok "log, ended by the stop"; else fail "log" "$log"; fi
inside systemctl poweroff
for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
finish
