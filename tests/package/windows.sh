#!/usr/bin/env bash
# The Windows packages as a user meets them, under Wine in a fresh prefix: the zip holds the
# programs, icon, readme and licence; the installer installs silently (/S) with its uninstaller
# and its entry under Uninstall in the registry; each program's version resource says what it is
# and its manifest what it asks for; the installed fenneld-wa-lib.exe serves a "$" listing and a
# LOAD to the native fennel over the virtual cable; the next version installs over it; and the
# silent uninstall leaves no file, no shortcut, no Start-menu folder and no registry key.
# The next version's installer is made here by cpack, from the Windows build that VIRTUAL-CABLE-DIR
# is in, with only its version changed.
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
server= keeper=
# Ends the stage's Wine server (which writes the registry's files as it goes), within a bound.
endkeeper() {
    wineserver -k 2>/dev/null
    [[ -z $keeper ]] && return
    for _ in $(seq 100); do
        kill -0 "$keeper" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$keeper" 2>/dev/null
    wait "$keeper" 2>/dev/null
    keeper=
}
cleanup() {
    [[ -n $server ]] && kill -KILL "$server" 2>/dev/null
    endkeeper
    rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; shift; [[ $# -gt 0 ]] && printf '%s\n' "$@" | sed 's/^/     /' | head -n 40; failed=$((failed + 1)); }
finish() { echo "(in $SECONDS s)"; echo "windows: $passed passed, $failed failed"; exit $((failed > 0)); }
# A step the rest stands on: when it fails, the steps after it are not run.
needed() { fail "$@"; echo "     (the steps after this one need it: stopped here)"; finish; }
# A Windows program's output, with its status. Wine's own processes, which the stage's first
# program starts, keep the descriptors it was given: the output goes through a file, never
# straight into a pipe, which would then not end.
wine() {
    timeout 120 "$loader" "$@" </dev/null >"$work/wine.out" 2>&1
    local status=$?
    tr -d '\r' <"$work/wine.out"
    return $status
}
# A Windows program (by its Windows path) and every process it starts, to their end within a bound.
winewait() { wine "$work/waitall.exe" 100 "$@"; }
# The Windows path of a file of this machine.
windows() { local path; path=$(realpath "$1"); echo "Z:${path//\//\\}"; }
programs=(fenneld-wa-lib fenneld-wb-lib fenneld-wc-lib fenneld-wd-lib fenneld-wa-io fenneld-wb-io fenneld-wc-io
    fenneld-wd-io fenneld-nib-lib fenneld-nib-io fenneld-com)
# The version from the installer's name (fenneld-VERSION-win32.exe), and the one after it.
version=${installer##*/fenneld-} version=${version%-win32.exe}
next=${version%.*}.$((${version##*.} + 1))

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

# The helpers, built before the prefix is made.
mingwcxx="i686-w64-mingw32-g++-posix -std=c++20 -O2 -static"
$mingwcxx "$here/verinfo.cpp" -o "$work/verinfo.exe" -lversion && $mingwcxx "$here/waitall.cpp" -o "$work/waitall.exe" ||
    needed "the test's Windows helpers"
# The next version's installer, from the same build with another version.
mingwbuild=$(dirname "$vcabledir")
if (cd "$mingwbuild" && timeout 300 cpack -G NSIS -D CPACK_PACKAGE_VERSION="$next" -B "$work/next") >"$work/next.log" 2>&1 &&
    nextinstaller=$(ls "$work/next/fenneld-$next-win32.exe" 2>/dev/null); then
    ok "the next version's installer ($next) from $mingwbuild"
else
    needed "the next version's installer ($next) from $mingwbuild" "$(tail -n 20 "$work/next.log")"
fi

if ! timeout 300 wineboot -i >/dev/null 2>&1 || ! timeout 120 wineserver -w; then
    needed "a fresh Wine prefix"
fi
# One Wine server for the whole stage: one that ended between two steps could be ending just
# as the next step's program connects, which then loses it ("recvmsg: Connection reset").
wineserver -f -p </dev/null >"$work/wineserver.out" 2>&1 &
keeper=$!
alive() { kill -0 "$keeper" 2>/dev/null || needed "the stage's Wine server ended before $1" "$(cat "$work/wineserver.out")"; }
# Temporary folders are left out: the uninstaller runs from a copy of itself in TEMP, which it
# marks for deletion at the next restart (as NSIS uninstallers do).
snapshot() { (cd "$WINEPREFIX/drive_c" && find . -path ./windows/temp -prune -o -path './users/*/Temp' -prune -o -print | sort); }
snapshot >"$work/before"

# Silent install, waited for with all it starts.
alive "the install"
out=$(winewait "$(windows "$installer")" /S) || needed "silent install of $version" "$out"
instdir=
for candidate in "Program Files (x86)" "Program Files"; do
    [[ -e "$WINEPREFIX/drive_c/$candidate/fenneld/fenneld-wa-lib.exe" ]] && instdir="$WINEPREFIX/drive_c/$candidate/fenneld" && winpath="C:\\$candidate\\fenneld"
done
if [[ -n $instdir && -e $instdir/Uninstall.exe ]] && diff <(ls "$work/zip/$top" | sort) <(ls "$instdir" | grep -v '^Uninstall.exe$' | sort) >/dev/null; then
    ok "silent install into $winpath, with Uninstall.exe"
else
    needed "silent install" "$(ls -R "$WINEPREFIX/drive_c" | grep -i fenneld)"
fi
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\fenneld'
value() { sed -n "s/^ *$1 *$2 *//p" <<<"$entry"; }
entry=$(wine reg query "$key")
icon=$(value DisplayIcon REG_SZ)
uninstall=$(value UninstallString REG_SZ)
if [[ $icon == "$winpath\\fenneld.ico" && $uninstall == *"$winpath\\Uninstall.exe"* && $entry == *DisplayName*fenneld* ]]; then
    ok "registry entry under Uninstall (icon $icon)"
else
    fail "registry entry under Uninstall" "$entry"
fi
# What "Apps & features" reads: the size as a number of KiB, the folder, a link, and the two
# flags as numbers.
size=$(value EstimatedSize REG_DWORD)
if [[ $size == 0x* && $((size)) -gt 100 && $(value InstallLocation REG_SZ) == "$winpath" &&
      $(value URLInfoAbout REG_SZ) == https://* && $(value NoModify REG_DWORD) == 0x1 && $(value NoRepair REG_DWORD) == 0x1 ]]; then
    ok "size ($((size)) KiB), location, link and flags under Uninstall"
else
    fail "size, location, link and flags under Uninstall" "$entry"
fi
# The Start menu: one folder, named without a version, with the readme and the uninstaller.
startmenu() {
    local folders links
    folders=$(cd "$WINEPREFIX/drive_c" && find . -path '*/Start Menu/*' -type d -iname '*fenneld*' | sort)
    links=$(find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/fenneld/*' -printf '%f\n' | sort | tr '\n' ,)
    if [[ $folders == "./ProgramData/Microsoft/Windows/Start Menu/Programs/fenneld" && $links == "Uninstall.lnk,fenneld readme.lnk," ]]; then
        ok "$1: Start-menu folder fenneld with the readme and the uninstaller"
    else
        fail "$1: Start-menu folder fenneld with the readme and the uninstaller" "$folders" "$links"
    fi
}
startmenu "$version"

# Version resources, read with the system's own calls as Explorer does.
bad=
for program in "${programs[@]}"; do
    info=$(wine "$work/verinfo.exe" "$instdir/$program.exe")
    [[ $info == *"fixed=0.19.0.0"*"FileDescription=fenneld file server for a Commodore 64: "*"FileVersion=0.19"*"ProductName=fenneld"*"ProductVersion=0.19"*"OriginalFilename=$program.exe"* ]] ||
        bad+="$program: $info"$'\n'
done
description=$(wine "$work/verinfo.exe" "$instdir/fenneld-wb-io.exe" | sed -n 's/^FileDescription=//p')
if [[ -z $bad && $description == *"wiring B, through port instructions" ]]; then ok "version resources ($description)"; else fail "version resources" "$bad" "$description"; fi
# Each program's manifest: its own name and version, and no elevation.
bad=
for program in "${programs[@]}"; do
    info=$(wine "$work/verinfo.exe" "$instdir/$program.exe")
    [[ $info == *"manifest=fenneld.$program $version.0.0 asInvoker"* ]] || bad+="$program: $info"$'\n'
done
if [[ -z $bad ]]; then ok "manifests (as the invoker)"; else fail "manifests" "$bad"; fi
# The installers' own version resources.
for setup in "$installer|$version" "$nextinstaller|$next"; do
    info=$(wine "$work/verinfo.exe" "${setup%|*}")
    v=${setup#*|}
    if [[ $info == *"fixed=$v.0.0"*"FileDescription=fenneld $v installer"*"ProductName=fenneld"*"ProductVersion=$v"* ]]; then
        ok "installer's version resource ($v)"
    else
        fail "installer's version resource ($v)" "$info"
    fi
done
# "/?" as Windows programs are asked: the usage, and no server started.
mkdir "$work/asked"
asked=$(cd "$work/asked" && wine "$instdir/fenneld-com.exe" '/?')
if [[ $asked == usage:* && ! -e $work/asked/fenneld.log ]]; then ok "/? prints the usage"; else fail "/? prints the usage" "$asked" "$(ls "$work/asked")"; fi

# The installed program serving over the virtual cable, stopped by Ctrl+C (SIGINT to its process).
mkdir "$work/disk"
printf '\001\010\030\010\012\000\231 "HELLO FROM FENNELD"\000\000\000' >"$work/disk/hello.prg"
export FENNELD_PORTFILE=$work/port
"$fennel" initport
cd "$work/disk"
alive "the server's start"
FENNELD_PORTFILE="Z:${work//\//\\}\\port" WINEPATH="Z:${vcabledir//\//\\}" "$loader" "$instdir/fenneld-wa-lib.exe" \
    </dev/null >"$work/server.out" 2>&1 &
server=$!
cd "$work"
# The server's own word that it serves, within a bound; without it nothing that asks it is run.
ready=
for _ in $(seq 600); do
    grep -q '^ready\.' "$work/disk/fenneld.log" 2>/dev/null && ready=1 && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if [[ -z $ready ]]; then
    why="logged no \"ready.\" within 60 s"
    kill -0 "$server" 2>/dev/null || { wait "$server"; why="ended (exit status $?) without logging \"ready.\""; }
    fail "the installed fenneld-wa-lib.exe $why" "its output: $(cat "$work/server.out")" \
        "its log: $(cat "$work/disk/fenneld.log" 2>&1)"
    echo "     (fennel dir and load, which ask that server, are not run)"
    kill -KILL "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=
else
    listing=$(timeout 60 "$fennel" dir 2>&1)
    if [[ $listing == *'"HELLO"'*PRG*'BLOCKS'* ]]; then ok "fennel dir from the installed program"; else fail "fennel dir" "$listing" "$(cat "$work/server.out")"; fi
    loaded=$(timeout 60 "$fennel" load hello "$work/back.prg" 2>&1)
    if cmp -s "$work/disk/hello.prg" "$work/back.prg"; then ok "fennel load, byte for byte"; else fail "fennel load" "$loaded"; fi
    kill -INT "$server"
    for _ in $(seq 150); do
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$server" 2>/dev/null; then
        fail "the server did not end within 15 s of SIGINT" "$(cat "$work/server.out")"
        kill -KILL "$server"
    fi
    wait "$server"
    status=$?
    server=
    log=$(tr -d '\r' <"$work/disk/fenneld.log")
    if [[ $status -eq 0 && $log == "fenneld 0.19"*'Open [0]: "$"'*'Open [0]: "hello'*Terminated. ]]; then
        ok "server's log and exit status"
    else
        fail "server's log and exit status ($status)" "$log"
    fi
fi

# The next version over this one: its entry, and still one Start-menu folder that its
# uninstaller knows.
alive "the upgrade"
out=$(winewait "$(windows "$nextinstaller")" /S) || needed "silent install of $next over $version" "$out"
entry=$(wine reg query "$key")
if [[ $(value DisplayVersion REG_SZ) == "$next" && $(value DisplayName REG_SZ) == "fenneld $next" &&
      $(value InstallLocation REG_SZ) == "$winpath" ]]; then
    ok "upgraded to $next in $winpath"
else
    fail "upgraded to $next" "$entry"
fi
startmenu "after the upgrade to $next"

# Silent uninstall: the uninstaller copies itself away and goes on; waitall waits for the copy.
alive "the uninstall"
out=$(winewait "$winpath\\Uninstall.exe" /S) || needed "silent uninstall" "$out"
snapshot >"$work/after"
changed=$(diff "$work/before" "$work/after")
if [[ -z $changed ]]; then ok "silent uninstall after the upgrade leaves no file, shortcut or folder"; else fail "silent uninstall leaves no file" "$changed"; fi
keys=$(for k in "$key" 'HKLM\Software\fenneld developers'; do wine reg query "$k" >/dev/null 2>&1 && echo "$k"; done)
# And the registry's files, which the server writes as it ends.
alive "the registry's last look"
endkeeper
named=$(grep -il fenneld "$WINEPREFIX"/*.reg)
if [[ -z $keys$named ]]; then ok "silent uninstall leaves no registry key"; else fail "silent uninstall leaves no registry key" $keys $named; fi
finish
