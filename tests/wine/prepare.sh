#!/bin/sh
# Prepares a Wine test run: cross-builds the Windows programs and the 32-bit virtual cable in the
# mingw preset's tree (build/mingw, which tools/package.sh packs: one lock keeps the two from
# building it at once), builds the window helper, the platform layer's own test and the host
# names' helper into HELPERS-DIR, and makes a fresh Wine prefix whose programs run in a virtual
# desktop (so that Wine draws the status window's caption under a bare X server).
# Usage: prepare.sh SOURCE-DIR HELPERS-DIR PREFIX-DIR
set -e
source=$1 build=$2 prefix=$3
loader=/usr/lib/wine/wine

mkdir -p "$source/build" "$build"
( cd "$source" && flock build/mingw.lock sh -c \
    'cmake --preset mingw >build/mingw.configure.log 2>&1 || { cat build/mingw.configure.log; exit 1; }
     cmake --build --preset mingw' )
cxx="i686-w64-mingw32-g++-posix -std=c++20 -O2 -static -Wall -Wextra -Wpedantic -Wshadow -Wconversion"
cxx="$cxx -Wno-sign-conversion -Werror"
$cxx "$source/tests/wine/winpoke.cpp" -o "$build/winpoke.exe" -lgdi32
win32="$source/platform/win32"
$cxx -include "$win32/compat.h" -I"$source" -D_WIN32_WINNT=0x0601 -DWIN32_LEAN_AND_MEAN \
    "$source/tests/wine/platform_test.cpp" "$win32/serialport.cpp" "$win32/deadline.cpp" \
    "$win32/logfile.cpp" "$win32/hostfs.cpp" "$win32/winerror.cpp" "$win32/widename.cpp" \
    -o "$build/platform_test.exe"
$cxx -include "$win32/compat.h" -I"$source" -D_WIN32_WINNT=0x0601 -DWIN32_LEAN_AND_MEAN \
    "$source/tests/wine/hostnames.cpp" "$win32/hostfs.cpp" "$win32/winerror.cpp" "$win32/widename.cpp" \
    -o "$build/hostnames.exe"

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
if [ -d "$prefix" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
fi
wineboot -i
"$loader" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
"$loader" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x480 /f >/dev/null
wineserver -w
echo "prepared: $build, $prefix"
