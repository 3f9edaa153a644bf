#!/bin/sh
# Prepares a Wine test run: cross-builds the Windows programs and the 32-bit virtual cable,
# builds the window helper, and makes a fresh Wine prefix whose programs run in a virtual
# desktop (so that Wine draws the status window's caption under a bare X server).
# Usage: prepare.sh SOURCE-DIR MINGW-BUILD-DIR PREFIX-DIR
set -e
source=$1 build=$2 prefix=$3
loader=/usr/lib/wine/wine

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFENNELD_WERROR=ON >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
cmake --build "$build"
i686-w64-mingw32-g++-posix -O2 -static -Wall -Wextra -Werror "$source/tests/wine/winpoke.cpp" \
    -o "$build/winpoke.exe" -lgdi32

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
