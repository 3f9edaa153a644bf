#!/usr/bin/env bash
# The Debian package as a user meets it: lintian (also pedantic), the manual pages, the systemd
# unit checked offline, then an install into a fresh minimal Debian root made by mmdebstrap from
# this machine's Debian registry, where the installed fenneld-wa-lib serves a "$" listing and a
# LOAD to the installed fennel over the virtual cable, and dpkg --purge leaves nothing behind.
# The root has no systemd, so the package scripts run without it.
# With the build tree the package came from, also "cmake --install" of it to other prefixes: the
# unit installed there runs that prefix's programs, as a user made from the file beside it.
# Usage: tests/package/debian.sh PACKAGE.deb VIRTUAL-CABLE-inpout32.dll [BUILD-TREE]
set -uo pipefail
deb=$(realpath "$1")
vcable=$(realpath "$2")
tree=${3:+$(realpath "$3")}
work=$(mktemp -d /tmp/fenneld-debian-test.XXXXXX)
root=$work/root
server=
cleanup() {
    [[ -n $server ]] && kill -TERM "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; shift; [[ $# -gt 0 ]] && printf '%s\n' "$@" | sed 's/^/     /' | head -n 40; failed=$((failed + 1)); }
finish() { echo "(in $SECONDS s)"; echo "debian: $passed passed, $failed failed"; exit $((failed > 0)); }
# The tools' output, without lintian's note that it runs as root.
quiet() { "$@" 2>&1 | grep -v '^running with root privileges is not recommended!$'; }

# lintian, plain and pedantic: any tag at all is a failure.
for mode in "" --pedantic; do
    out=$(quiet lintian $mode "$deb")
    if [[ -z $out ]]; then ok "lintian $mode"; else fail "lintian $mode" "$out"; fi
done

# The manual pages as man renders them, with groff's warnings.
pkg=$work/pkg
dpkg-deb -x "$deb" "$pkg"
for page in "$pkg"/usr/share/man/man1/*.1.gz; do
    [[ -L $page ]] && continue
    name=$(basename "$page" .1.gz)
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
    if [[ -z $warnings && $text == *NAME*"$name"*SYNOPSIS* ]]; then ok "man $name"; else fail "man $name" "$warnings"; fi
done
for program in "$pkg"/usr/bin/*; do
    program=$(basename "$program")
    [[ -e $pkg/usr/share/man/man1/$program.1.gz ]] || fail "man page for $program"
done

# Debian's hardening in every binary: read-only relocations bound at start, position-independent,
# the stack protector and the fortified calls (lintian reports a missing fortify only as info).
unhardened=
for elf in "$pkg"/usr/bin/* "$pkg"/usr/lib/*/fenneld/*; do
    headers=$(readelf -lW "$elf") dynamic=$(readelf -dW "$elf") symbols=$(readelf --dyn-syms -W "$elf")
    [[ $headers == *GNU_RELRO* && $dynamic == *BIND_NOW* && $(readelf -hW "$elf") == *DYN* &&
       $symbols == *__stack_chk_fail* && $symbols =~ __[a-z0-9_]+_chk@ ]] || unhardened+=" ${elf#"$pkg"}"
done
if [[ -z $unhardened ]]; then ok "hardened binaries (relro, now, pie, stack protector, fortify)"; else fail "hardened binaries" $unhardened; fi

# Bash completion as bash-completion loads it: each case the words typed (the last one being
# completed, "" for none) and the words offered.
completion=$pkg/usr/share/bash-completion/completions/fennel
complete_cases=(
    'fennel ""|dir rawdir load save cmd send status initport'
    'fennel --ve|--version'
    'fennel --cable ""|wa wb wc wd nib'
    'fennel --cable w|wa wb wc wd'
    'fennel --crc --cable nib s|save send status'
    'fennel --serial /dev/ttyS1 cmd ""|'
    'fennel --cable=w|wa wb wc wd'
    'fennel --cable=nib s|save send status'
    'fennel -- ""|dir rawdir load save cmd send status initport'
)
for case in "${complete_cases[@]}"; do
    words=${case%%|*} expected=${case#*|}
    got=$(bash -c 'source /usr/share/bash-completion/bash_completion && source "$1" && eval "COMP_WORDS=($2)" &&
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE="${COMP_WORDS[*]}" && COMP_POINT=${#COMP_LINE} &&
        _fennel fennel "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}" && echo "${COMPREPLY[*]}"' completion "$completion" "$words" 2>&1)
    if [[ $got == "$expected" ]]; then ok "completion: $words"; else fail "completion: $words" "offered: $got" "expected: $expected"; fi
done

# The unit, offline: systemd-analyze verify exits 0 even when it complains, so any output fails.
# Its root is the package's files with this host's own units (the targets it orders against).
unitroot=$work/unitroot
mkdir -p "$unitroot/lib/systemd"
cp -a /lib/systemd/system "$unitroot/lib/systemd/"
cp -a "$pkg/." "$unitroot/"
instance=fenneld-com@ttyS0.service
out=$(MANPATH=$unitroot/usr/share/man systemd-analyze verify --root="$unitroot" "$instance" 2>&1)
status=$?
if [[ $status -eq 0 && -z $out ]]; then ok "systemd-analyze verify"; else fail "systemd-analyze verify (status $status)" "$out"; fi
out=$(systemd-analyze security --no-pager --offline=yes --root="$unitroot" "$instance" 2>&1)
rating=$(grep -o 'Overall exposure level.*' <<<"$out")
if [[ $rating =~ :\ [0-9.]+\ (OK|SAFE|PERFECT) ]]; then ok "systemd-analyze security: ${rating#*: }"; else fail "systemd-analyze security" "$out"; fi

# "cmake --install --prefix P" of the tree: the unit names P's fenneld-com, systemd-sysusers makes
# its user from the file installed beside it, and systemd-analyze verify finds nothing to say.
# /usr/local's unit is where systemd looks; one under a prefix it does not search is linked into
# /etc/systemd/system (by a relative link, which the offline check can follow inside its root).
for prefix in ${tree:+/usr/local /opt/fenneld}; do
    staged=$work/install${prefix//\//-}
    mkdir -p "$staged/lib/systemd" "$staged/etc/systemd/system"
    cp -a /lib/systemd/system "$staged/lib/systemd/"
    if ! out=$(DESTDIR=$staged cmake --install "$tree" --prefix "$prefix" 2>&1); then
        fail "cmake --install --prefix $prefix" "$out"
        continue
    fi
    unit=$staged$prefix/lib/systemd/system/fenneld-com@.service
    [[ $prefix == /usr/local ]] || ln -sr "$unit" "$staged/etc/systemd/system/"
    users=$(systemd-sysusers --root="$staged" "$staged$prefix/lib/sysusers.d/fenneld.conf" 2>&1)
    out=$(MANPATH=$staged$prefix/share/man systemd-analyze verify --root="$staged" "$instance" 2>&1)
    status=$?
    if [[ $status -eq 0 && -z $out && $(grep '^ExecStart=' "$unit") == "ExecStart=$prefix/bin/fenneld-com" &&
          $(grep -c '^fenneld:' "$staged/etc/passwd") == 1 && $(grep '^dialout:' "$staged/etc/group") == *fenneld* ]]; then
        ok "cmake --install --prefix $prefix: the unit runs $prefix/bin/fenneld-com as fenneld; systemd-analyze verify"
    else
        fail "cmake --install --prefix $prefix (verify status $status)" "$out" "$users" "$(grep '^ExecStart=' "$unit")" \
            "$(grep fenneld "$staged/etc/passwd" "$staged/etc/group")"
    fi
done

# A fresh minimal Debian root with the package installed by apt, from this machine's Debian
# sources; bounded, and a clear failure when the registry cannot be reached.
sources=$(grep -l debian-archive-keyring /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
if ! timeout 600 mmdebstrap --variant=minbase --mode=root \
        --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount --include="$deb" \
        --aptopt='Acquire::Retries "1"' --aptopt='Acquire::http::Timeout "30"' \
        "$suite" "$root" ${sources:+"$sources"} </dev/null >"$work/mmdebstrap.log" 2>&1; then
    fail "mmdebstrap: a $suite root with the package (registry unreachable, or the install failed)" \
        "$(tail -n 20 "$work/mmdebstrap.log")"
    finish
fi
ok "installed into a fresh $suite root (no systemd there)"
# The hook leaves the empty mount point of the .deb behind: not the package's doing.
placeholder=$root$deb
[[ -f $placeholder && ! -s $placeholder ]] && rm "$placeholder"
dir=$(dirname "$placeholder")
while [[ $dir != "$root" ]] && rmdir "$dir" 2>/dev/null; do dir=$(dirname "$dir"); done
inroot() { timeout 60 chroot "$root" "$@"; }

release=$(dpkg-deb -f "$deb" Version)
version=$(inroot fenneld-wa-lib --version)
if [[ $version == "fenneld $release" ]]; then ok "installed fenneld-wa-lib --version"; else fail "fenneld-wa-lib --version" "$version"; fi
if inroot getent group dialout | grep -q '[:,]fenneld\(,\|$\)'; then ok "system user fenneld in dialout"; else fail "system user fenneld in dialout" "$(inroot getent passwd fenneld)"; fi
# Only the -lib programs load a library of the package; they alone have a RUNPATH.
portlib=/usr/lib/x86_64-linux-gnu/fenneld/inpout32.dll
runpaths=$(for program in "$root"/usr/bin/fenneld-*; do
    echo "$(basename "$program") $(readelf -d "$program" | sed -n 's/.*(RUNPATH).*Library runpath: \[\(.*\)\]/\1/p')"
done)
expected=$(for program in "$root"/usr/bin/fenneld-*; do
    name=$(basename "$program")
    [[ $name == *-lib ]] && echo "$name \$ORIGIN/../lib/x86_64-linux-gnu/fenneld" || echo "$name "
done)
if [[ -e $root$portlib && $runpaths == "$expected" ]]; then
    ok "real-cable library where the RUNPATH finds it; no RUNPATH in the others"
else
    fail "real-cable library where the RUNPATH finds it; no RUNPATH in the others" "$(diff <(echo "$expected") <(echo "$runpaths"))"
fi

# Start-up errors of the installed programs in this root, which has no /proc (where the RUNPATH's
# $ORIGIN would be found): the program and the device or library named, the cause, status 1 as
# fenneld(1) says. Each case: program | environment | standard error expected.
[[ -e $root/proc/self ]] && fail "the root has no /proc mounted"
startup_cases=(
    "fenneld-com|FENNELD_COM2=/dev/ttyNONE|fenneld-com: /dev/ttyNONE: cannot open the serial port: No such file or directory\\nfenneld-com: Unable to configure the serial port"
    "fenneld-com|FENNELD_COM2=/tmp|fenneld-com: /tmp: cannot open the serial port: Is a directory\\nfenneld-com: Unable to configure the serial port"
    "fenneld-wa-lib|FENNELD_PARPORT=/dev/parportNONE|fenneld-wa-lib: inpout32.dll: cannot open parallel port '/dev/parportNONE': No such file or directory"
    "fenneld-nib-lib|FENNELD_PARPORT=/dev/parportNONE|fenneld-nib-lib: inpout32.dll: cannot open parallel port '/dev/parportNONE': No such file or directory"
    "fenneld-wd-lib|NOLIBRARY=1|fenneld-wd-lib: $portlib: cannot open shared object file: No such file or directory\\nfenneld-wd-lib: cannot load inpout32.dll: No such file or directory\\nfenneld-wd-lib: LoadLibrary Failed.\\n: No such file or directory"
)
for case in "${startup_cases[@]}"; do
    IFS='|' read -r program setting expected_err <<<"$case"
    expected_err=$(printf '%b' "$expected_err")
    [[ $setting == NOLIBRARY=1 ]] && mv "$root$portlib" "$root$portlib.away"
    err=$(chroot "$root" env -i PATH=/usr/bin:/bin "$setting" sh -c "cd /tmp && exec timeout 10 $program" 2>&1 </dev/null)
    status=$?
    [[ $setting == NOLIBRARY=1 ]] && mv "$root$portlib.away" "$root$portlib"
    if [[ $status -eq 1 && $err == "$expected_err" && ! -e $root/tmp/fenneld.log ]]; then
        ok "start-up error of $program ($setting)"
    else
        fail "start-up error of $program ($setting): status $status" "got:" "$err" "expected:" "$expected_err"
    fi
    rm -f "$root/tmp/fenneld.log"
done

# The installed server and tool over the virtual cable (the one piece the test brings along).
mkdir -p "$root/tmp/vcable" "$root/tmp/disk"
cp "$vcable" "$root/tmp/vcable/inpout32.dll"
printf '\001\010\030\010\012\000\231 "HELLO FROM FENNELD"\000\000\000' >"$root/tmp/disk/hello.prg"
export FENNELD_PORTFILE=/tmp/port
inroot fennel initport
chroot "$root" sh -c 'cd /tmp/disk && LD_LIBRARY_PATH=/tmp/vcable exec fenneld-wa-lib' </dev/null >"$work/server.out" 2>&1 &
server=$!
listing=$(inroot fennel dir 2>&1)
if [[ $listing == *'"HELLO"'*PRG*'BLOCKS'* ]]; then ok "fennel dir from the installed server"; else fail "fennel dir" "$listing" "$(cat "$work/server.out")"; fi
loaded=$(inroot fennel load hello /tmp/back.prg 2>&1)
if cmp -s "$root/tmp/disk/hello.prg" "$root/tmp/back.prg"; then ok "fennel load, byte for byte"; else fail "fennel load" "$loaded"; fi
kill -TERM "$server"
wait "$server"
status=$?
server=
log=$(cat "$root/tmp/disk/fenneld.log" 2>/dev/null)
if [[ $status -eq 0 && $log == "fenneld $release"*'Open [0]: "$"'*'Open [0]: "hello'*Terminated. ]]; then
    ok "server's log and exit status"
else
    fail "server's log and exit status ($status)" "$log"
fi
rm -rf "$root/tmp/vcable" "$root/tmp/disk" "$root/tmp/port" "$root/tmp/back.prg"

# The package scripts again, as for a reinstall: nothing may fail when the user exists.
cp "$deb" "$root/tmp/fenneld.deb"
if out=$(inroot dpkg -i /tmp/fenneld.deb 2>&1); then ok "reinstall"; else fail "reinstall" "$out"; fi
rm "$root/tmp/fenneld.deb"

# Purge: the package's files and its dpkg records go; nothing appears. The system user and its
# group stay, as Debian keeps system users (their uid may own saved files).
inroot dpkg -L fenneld >"$work/owned"
snapshot() { (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \) -prune -o -print | sort); }
snapshot >"$work/before"
if out=$(inroot dpkg --purge fenneld 2>&1); then ok "dpkg --purge"; else fail "dpkg --purge" "$out"; fi
snapshot >"$work/after"
appeared=$(comm -13 "$work/before" "$work/after" | grep -v '^\./etc/\(passwd\|group\|shadow\|gshadow\)-$')
left=$(while read -r path; do
    [[ -e $root$path || -L $root$path ]] || continue
    [[ -d $root$path && ! -L $root$path ]] && inroot dpkg -S "$path" >/dev/null 2>&1 && continue # shared with others
    echo "$path"
done <"$work/owned")
named=$(grep -i fenneld "$work/after")
if [[ -z $appeared$left$named ]]; then ok "nothing left after the purge"; else fail "nothing left after the purge" $appeared $left $named; fi
if inroot getent passwd fenneld >/dev/null && inroot getent group fenneld >/dev/null; then
    ok "the system user fenneld and its group stay after the purge"
else
    fail "the system user fenneld and its group stay after the purge"
fi
finish
