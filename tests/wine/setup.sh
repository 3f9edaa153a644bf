#!/bin/sh
# Installs what the Wine tests need: the 32-bit MinGW-w64 cross compiler and its zlib, Wine with
# its 32-bit part (from the i386 architecture), an X server without a screen, and the tools that
# click and photograph a window. Does nothing for what is there.
set -e
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

missing=""
for pkg in g++-mingw-w64-i686 binutils-mingw-w64-i686 libz-mingw-w64-dev wine wine64 xvfb xdotool imagemagick; do
    installed "$pkg" || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq $missing >/dev/null
fi
if ! installed wine32:i386; then
    echo "Installing: wine32:i386"
    $sudo dpkg --add-architecture i386
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq wine32:i386 >/dev/null
fi
