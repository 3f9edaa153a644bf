#!/usr/bin/env bash
# The Windows packages as a user meets them, under Wine in a fresh prefix: the zip holds the
# programs, icon, readme and licence; the installer installs silently (/S) with its uninstaller
# and its entry under Uninstall in the registry; each program's version resource says what it is;
# the installed fenneld-wa-lib.exe serves a "$" listing and a LOAD to the native fennel over the
# virtual cable; and the silent uninstall leaves no file and no registry key.
# Usage: tests/package/windows.sh ZIP INSTALLER VIRTUAL-CABLE-DIR FENNEL
set -uo pipefail
zip=$(realpath "$1")
installer=$(realpath "$2")
vcabledir=$(realpath "$3")
fennel=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/fenneld-windows-test.XXXXXX)
loader=/usr/lib/wine/wine
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY # no window: the programs serve on headless
server=
cleanup() {
    [[ -n $server ]] && kill -KILL "$server" 2>/dev/null
    wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; shift; [[ $# -gt 0 ]] && printf '%s\n' "$@" | sed 's/^/     /' | head -n 40; failed=$((failed + 1)); }
finish() { echo "(in $SECONDS s)"; echo "windows: $passed passed, $failed failed"; exit $((failed > 0)); }
wine() { timeout 120 "$loader" "$@"; }
programs=(fenneld-wa-lib fenneld-wb-lib fenneld-wc-lib fenneld-wd-lib fenneld-wa-io fenneld-wb-io fenneld-wc-io
    fenneld-wd-io fenneld-nib-lib fenneld-nib-io fenneld-com)

# The zip: one folder with everything a Windows user needs, text files with Windows line ends.
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
top=$(ls "$work/zip")
expected=$(printf '%s.exe\n' "${programs[@]}"; printf '%s\n' LICENSE.txt fenneld.ico readme.txt)
listed=$(ls "$work/zip/$top")
if [[ $(sort <<<"$expected") == "$(sort <<<"$listed")" ]]; then ok "zip holds the eleven programs, icon, readme, licence"; else fail "zip contents" "$listed"; fi
if [[ $(grep -c $'\r$' "$work/zip/$top/readme.txt") -eq $(wc -l <"$work/zip/$top/readme.txt") &&
      $(grep -c $'\r$' "$work/zip/$top/LICENSE.txt") -eq $(wc -l <"$work/zip/$top/LICENSE.txt") ]]; then
    ok "readme and licence with Windows line ends"
else
    fail "readme and licence with Windows line ends"
fi

if ! timeout 300 wineboot -i >/dev/null 2>&1 || ! timeout 120 wineserver -w; then
    fail "a fresh Wine prefix"
    finish
fi
# Temporary folders are left out: the uninstaller runs from a copy of itself in TEMP, which it
# marks for deletion at the next restart (as NSIS uninstallers do).
snapshot() { (cd "$WINEPREFIX/drive_c" && find . -path ./windows/temp -prune -o -path './users/*/Temp' -prune -o -print | sort); }
snapshot >"$work/before"

# Silent install: wineserver -w waits for the installer and all it started.
wine "$installer" /S
timeout 120 wineserver -w
instdir=
for candidate in "Program Files (x86)" "Program Files"; do
    [[ -e "$WINEPREFIX/drive_c/$candidate/fenneld/fenneld-wa-lib.exe" ]] && instdir="$WINEPREFIX/drive_c/$candidate/fenneld" && winpath="C:\\$candidate\\fenneld"
done
if [[ -n $instdir && -e $instdir/Uninstall.exe ]] && diff <(ls "$work/zip/$top" | sort) <(ls "$instdir" | grep -v '^Uninstall.exe$' | sort) >/dev/null; then
    ok "silent install into $winpath, with Uninstall.exe"
else
    fail "silent install" "$(ls -R "$WINEPREFIX/drive_c" | grep -i fenneld)"
    finish
fi
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\fenneld'
entry=$(wine reg query "$key" 2>&1 | tr -d '\r')
icon=$(sed -n 's/^ *DisplayIcon *REG_SZ *//p' <<<"$entry")
uninstall=$(sed -n 's/^ *UninstallString *REG_SZ *//p' <<<"$entry")
if [[ $icon == "$winpath\\fenneld.ico" && $uninstall == *"$winpath\\Uninstall.exe"* && $entry == *DisplayName*fenneld* ]]; then
    ok "registry entry under Uninstall (icon $icon)"
else
    fail "registry entry under Uninstall" "$entry"
fi

# Version resources, read with the system's own calls as Explorer does.
i686-w64-mingw32-g++-posix -std=c++20 -O2 -static "$here/verinfo.cpp" -o "$work/verinfo.exe" -lversion
bad=
for program in "${programs[@]}"; do
    info=$(wine "$work/verinfo.exe" "$instdir/$program.exe" | tr -d '\r')
    [[ $info == *"fixed=0.19.0.0"*"FileDescription=fenneld file server for a Commodore 64: "*"FileVersion=0.19"*"ProductName=fenneld"*"ProductVersion=0.19"*"OriginalFilename=$program.exe"* ]] ||
        bad+="$program: $info"$'\n'
done
description=$(wine "$work/verinfo.exe" "$instdir/fenneld-wb-io.exe" | tr -d '\r' | sed -n 's/^FileDescription=//p')
if [[ -z $bad && $description == *"wiring B, through port instructions" ]]; then ok "version resources ($description)"; else fail "version resources" "$bad" "$description"; fi

# The installed program serving over the virtual cable, stopped by Ctrl+C (SIGINT to its process).
mkdir "$work/disk"
printf '\001\010\030\010\012\000\231 "HELLO FROM FENNELD"\000\000\000' >"$work/disk/hello.prg"
export FENNELD_PORTFILE=$work/port
"$fennel" initport
cd "$work/disk"
FENNELD_PORTFILE="Z:${work//\//\\}\\port" WINEPATH="Z:${vcabledir//\//\\}" "$loader" "$instdir/fenneld-wa-lib.exe" \
    </dev/null >"$work/server.out" 2>&1 &
server=$!
cd "$work"
for _ in $(seq 300); do
    grep -q ready "$work/disk/fenneld.log" 2>/dev/null && break
    sleep 0.1
done
listing=$(timeout 60 "$fennel" dir 2>&1)
if [[ $listing == *'"HELLO"'*PRG*'BLOCKS'* ]]; then ok "fennel dir from the installed program"; else fail "fennel dir" "$listing" "$(cat "$work/server.out")"; fi
loaded=$(timeout 60 "$fennel" load hello "$work/back.prg" 2>&1)
if cmp -s "$work/disk/hello.prg" "$work/back.prg"; then ok "fennel load, byte for byte"; else fail "fennel load" "$loaded"; fi
kill -INT "$server"
for _ in $(seq 100); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
wait "$server"
status=$?
server=
log=$(tr -d '\r' <"$work/disk/fenneld.log")
if [[ $status -eq 0 && $log == "fenneld 0.19"*'Open [0]: "$"'*'Open [0]: "hello'*Terminated. ]]; then
    ok "server's log and exit status"
else
    fail "server's log and exit status ($status)" "$log"
fi
timeout 120 wineserver -w

# Silent uninstall: the uninstaller copies itself away and goes on; wineserver -w waits for that.
wine "$instdir/Uninstall.exe" /S
timeout 120 wineserver -w
snapshot >"$work/after"
changed=$(diff "$work/before" "$work/after")
if [[ -z $changed ]]; then ok "silent uninstall leaves no file"; else fail "silent uninstall leaves no file" "$changed"; fi
keys=$(for k in "$key" 'HKLM\Software\fenneld developers'; do wine reg query "$k" >/dev/null 2>&1 && echo "$k"; done)
named=$(grep -il fenneld "$WINEPREFIX"/*.reg)
if [[ -z $keys$named ]]; then ok "silent uninstall leaves no registry key"; else fail "silent uninstall leaves no registry key" $keys $named; fi
finish
