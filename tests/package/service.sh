#!/usr/bin/env bash
# The systemd unit at work: a fresh Debian root with systemd and the package, booted with
# systemd-nspawn, where fenneld-com@ttyFENNEL.service serves a SAVE and a "$" listing to the
# installed fennel over a pseudo-terminal pair; a second instance on its line is refused, and after
# a SIGKILL and after a failed start (a drop-in serving a folder of one's own, which the service
# may not write yet) the next start serves. The instance, enabled, then lives through an
# upgrade to the next version's package (restarted on the new program) and a purge while it runs
# (stopped, disabled, nothing left but the system user and /var/lib/fenneld, as fenneld(1) says).
# Where no container can be booted here, says so and skips. A container has no udev and so no
# device units: the instance is started from a copy of the template without its binding to the
# device, the one difference from a real machine.
# Usage: tests/package/service.sh PACKAGE.deb NEXT-VERSION-PACKAGE.deb (tests/package/version.sh makes it)
set -uo pipefail
deb=$(realpath "$1")
[[ $# -eq 2 && -f $2 ]] || { echo "FAIL the next version's package: '${2:-}'"; echo "service: 0 passed, 1 failed"; exit 1; }
nextdeb=$(realpath "$2")
release=$(dpkg-deb -f "$deb" Version) next=$(dpkg-deb -f "$nextdeb" Version)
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
# The hook leaves the empty mount point of the .deb behind: not the package's doing.
placeholder=$root$deb
[[ -f $placeholder && ! -s $placeholder ]] && rm "$placeholder"
dir=$(dirname "$placeholder")
while [[ $dir != "$root" ]] && rmdir "$dir" 2>/dev/null; do dir=$(dirname "$dir"); done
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
served_in=/var/lib/fenneld/ttyFENNEL served=$root/var/lib/fenneld/ttyFENNEL
instance=fenneld-com@ttyFENNEL.service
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

# A file that a member of the group fenneld put there, readable to the service but not writable:
# the Commodore may load it, and scratch, rename and replace all answer 27 and leave it as it is.
# Made writable to the group, all three work.
inside useradd -M -G fenneld member
inside runuser -u member -- sh -c "umask 022 && printf 'THEIRS' >$served_in/theirs,prg"
head -c 300 /dev/urandom >"$root/srv/new.prg"
locked_cases=(
    "cmd|s:theirs"
    "cmd|r:mine=theirs"
    "save|/srv/new.prg|@0:theirs"
)
for case in "${locked_cases[@]}"; do
    IFS='|' read -r command first second <<<"$case"
    answer=$(inside fennel --serial /run/c64 "$command" "$first" ${second:+"$second"} 2>&1)
    status=$?
    if [[ $status -eq 1 && $answer == *"27, ACCESS DENIED,000,000,000"* && $(cat "$served/theirs,prg") == THEIRS &&
          ! -e $served/mine,prg ]]; then
        ok "$command ${second:-$first} of the group's read-only file: 27, and the file as it was"
    else
        fail "$command ${second:-$first} of the group's read-only file (status $status)" "$answer" "$(ls -l "$served")"
    fi
done
loaded=$(inside fennel --serial /run/c64 load theirs - 2>&1)
if [[ $loaded == THEIRS ]]; then ok "the group's read-only file loads"; else fail "load of the group's read-only file" "$loaded"; fi
inside runuser -u member -- sh -c "chgrp fenneld $served_in/theirs,prg && chmod g+w $served_in/theirs,prg"
replaced=$(inside fennel --serial /run/c64 save /srv/new.prg @0:theirs 2>&1) &&
    renamed=$(inside fennel --serial /run/c64 cmd r:mine=theirs 2>&1) &&
    cmp -s "$root/srv/new.prg" "$served/mine,prg" &&
    scratched=$(inside fennel --serial /run/c64 cmd s:mine 2>&1) && [[ ! -e $served/mine,prg ]]
if [[ $? -eq 0 ]]; then
    ok "replace, rename and scratch once the group may write the file"
else
    fail "replace, rename and scratch once the group may write the file" "${replaced:-}" "${renamed:-}" "${scratched:-}" \
        "$(ls -l "$served")" "$(inside journalctl -q --no-pager -u "$instance" | tail -n 20)"
fi

# Enabled at boot, then upgraded while it runs: the postinst restarts it on the new program.
inside systemctl enable -q "$instance"
wantslink=/etc/systemd/system/multi-user.target.wants/$instance
[[ -L $root$wantslink ]] || fail "enable link $wantslink"
log=$(cat "$served/fenneld.log" 2>/dev/null)
if [[ $log == "fenneld $release"*'Open [1]: "game'*'Open [0]: "$"'*'Open [15]: "S:MINE"'* ]]; then
    ok "log of the requests served"
else
    fail "log of the requests served" "$log"
fi
# One server per line, and no end keeps the next start off it: a second instance on the same line
# (another name for its device) ends at start-up naming the line in use, and the service killed
# with SIGKILL is started again by systemd and serves. (The exclusive-open flag of a terminal,
# left behind by a process that did not clear it, refused every later start "Device or resource
# busy".)
second=fenneld-com@ttyFENNELB.service
inside ln -s "$(inside readlink -f /dev/ttyFENNEL)" /dev/ttyFENNELB
inside systemctl start "$second"
refused=
for _ in $(seq 100); do
    refused=$(inside journalctl -q --no-pager -u "$second" | grep -m 1 "the serial port is in use") && break
    sleep 0.1
done
inside systemctl stop "$second"
if [[ $refused == *"/dev/ttyFENNELB: the serial port is in use by another program"* ]]; then
    ok "a second instance on the line ends at start-up: ${refused#*]: }"
else
    fail "a second instance on the line ends at start-up" "$(inside journalctl -q --no-pager -u "$second" | tail -n 10)"
fi
# A log started anew: only the version and "ready." in it yet.
fresh() {
    for _ in $(seq 200); do
        [[ $(cat "$1" 2>/dev/null) == "fenneld $release"$'\n'ready. ]] && return 0
        sleep 0.1
    done
    return 1
}
answers() { [[ $(inside fennel --serial /run/c64 status 2>&1) == "73, FENNEL $release SKYLARK,000,000,000" ]]; }
inside systemctl kill -s KILL "$instance"
if fresh "$served/fenneld.log" && answers; then
    ok "killed with SIGKILL, started again by systemd, and serves"
else
    fail "killed with SIGKILL, started again, serves" "$(inside systemctl status --no-pager "$instance" 2>&1 | tail -n 15)"
fi

# A folder of one's own, the way fenneld(1) gives: a drop-in that names it as the folder and as a
# path the sandbox lets the service write, and the folder made the group fenneld's. Done the
# other way round here, the first start fails (the service may not write the folder, the log
# cannot be opened) and systemd tries again; once the group may write, the next start serves and
# a SAVE lands in the folder.
own=/srv/c64 dropin=/etc/systemd/system/$instance.d/folder.conf
inside mkdir -p "$own"
mkdir -p "$(dirname "$root$dropin")"
printf '[Service]\nWorkingDirectory=%s\nReadWritePaths=%s\n' "$own" "$own" >"$root$dropin"
inside systemctl daemon-reload
out=$(inside systemd-analyze verify --man=no "$instance" 2>&1) # no man in the root
if [[ $? -eq 0 && -z $out ]]; then ok "systemd-analyze verify with the drop-in"; else fail "systemd-analyze verify with the drop-in" "$out"; fi
inside systemctl restart "$instance"
refused=
for _ in $(seq 100); do
    refused=$(inside journalctl -q --no-pager -u "$instance" | grep -m 1 "Opening logfile 'fenneld.log'") && break
    sleep 0.1
done
if [[ $refused == *"Permission denied"* ]]; then ok "a folder the service may not write: the start fails (${refused#*: })"; else fail "the failed start" "$refused"; fi
inside sh -c "chgrp fenneld $own && chmod 2775 $own"
if fresh "$root$own/fenneld.log" && saved=$(inside fennel --serial /run/c64 save /srv/game.prg 2>&1) &&
        cmp -s "$root/srv/game.prg" "$root$own/game,prg"; then
    ok "after the failed start the next one serves $own: a SAVE lands there"
else
    fail "the next start serves $own" "${saved:-}" "$(ls -la "$root$own")" "$(inside journalctl -q --no-pager -u "$instance" | tail -n 10)"
fi
owner=$(inside stat -c %U:%G "$own/game,prg" 2>&1)
if [[ $owner == fenneld:fenneld ]]; then ok "saved into $own as fenneld:fenneld"; else fail "owner of the file saved into $own" "$owner"; fi
# Back to the instance's own folder for the upgrade and the purge.
rm -rf "$root$(dirname "$dropin")" "$root$own"
inside systemctl daemon-reload
inside systemctl restart "$instance"
fresh "$served/fenneld.log" || fail "back in $served_in" "$(inside journalctl -q --no-pager -u "$instance" | tail -n 10)"
pid=$(inside systemctl show -P MainPID "$instance")

# (The container's /tmp is its own tmpfs.)
cp "$nextdeb" "$root/root/next.deb"
if out=$(inside dpkg -i /root/next.deb 2>&1); then ok "upgrade to $next"; else fail "upgrade to $next" "$out"; fi
rm -f "$root/root/next.deb"
for _ in $(seq 100); do sed -n "/^fenneld $next\$/,\$p" "$served/fenneld.log" 2>/dev/null | grep -q ready && break; sleep 0.1; done
newpid=$(inside systemctl show -P MainPID "$instance")
exe=$(inside readlink "/proc/$newpid/exe")
if [[ $(inside systemctl is-active "$instance") == active && $newpid != "$pid" && $exe == /usr/bin/fenneld-com ]]; then
    ok "restarted by the upgrade, on the new program"
else
    fail "restarted by the upgrade, on the new program" "pid $pid, then $newpid running $exe" \
        "$(inside journalctl -q --no-pager -u "$instance" | tail -n 20)"
fi
status=$(inside fennel --serial /run/c64 status 2>&1)
if [[ $status == "73, FENNEL $next SKYLARK,000,000,000" ]]; then ok "the new version answers: $status"; else fail "the new version answers" "$status"; fi
log=$(cat "$served/fenneld.log" 2>/dev/null)
if [[ $log == "fenneld $next"$'\n'ready.* ]]; then ok "log started anew by $next"; else fail "log started anew by $next" "$log"; fi

# Purged while it runs: stopped first, its enable link gone, nothing of the package left but the
# system user, its group and the served files under /var/lib/fenneld.
inside dpkg -L fenneld >"$work/owned"
if out=$(inside dpkg --purge fenneld 2>&1); then ok "dpkg --purge with the instance running"; else fail "dpkg --purge" "$out"; fi
state=$(inside systemctl is-active "$instance")
running=$(inside sh -c 'for comm in /proc/[0-9]*/comm; do read -r name <"$comm" && [ "$name" = fenneld-com ] && echo "$comm"; done' 2>/dev/null)
if [[ $state != active && $state != activating && -z $running ]]; then ok "instance stopped by the purge ($state)"; else fail "instance stopped by the purge" "$state" $running; fi
log=$(cat "$served/fenneld.log" 2>/dev/null)
[[ $log == *"fenneld $next"*Terminated. ]] && ok "log ended by the purge's stop" || fail "log ended by the purge's stop" "$log"
# The template copy without the device binding is this test's own.
rm -f "$root/etc/systemd/system/fenneld-com@.service"
inside systemctl daemon-reload
left=$(while read -r path; do
    [[ -e $root$path || -L $root$path ]] || continue
    [[ -d $root$path && ! -L $root$path ]] && inside dpkg -S "$path" >/dev/null 2>&1 && continue # shared with others
    echo "$path"
done <"$work/owned")
named=$(cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./var/lib/fenneld \) -prune \
    -o -iname '*fenneld*' -print)
if [[ -z $left$named ]]; then ok "nothing left after the purge but /var/lib/fenneld"; else fail "nothing left after the purge" $left $named; fi
if [[ -f $served/game,prg ]] && inside getent passwd fenneld >/dev/null && inside getent group fenneld >/dev/null; then
    ok "the system user, its group and the saved files stay"
else
    fail "the system user, its group and the saved files stay" "$(ls -la "$served" 2>&1)"
fi
inside systemctl poweroff
for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
finish
