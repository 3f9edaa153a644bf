#!/bin/sh
# Installs what the Wine tests need: the 32-bit MinGW-w64 cross compiler, Wine with its 32-bit
# part, an X server without a screen, and the tools that click and photograph a window.
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine64 xvfb xdotool imagemagick
dpkg --add-architecture i386
apt-get update
apt-get install -y wine32:i386
