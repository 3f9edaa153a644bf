#!/bin/sh
# Installs what the package tests need beside the build's tools: lintian, mmdebstrap for the
# fresh Debian root, systemd-analyze and systemd-nspawn for the unit, man for the pages, bash-completion, unzip for the Windows zip
# (Wine itself comes from tests/wine/setup.sh). Does nothing for what is there.
set -e
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
missing=""
for pkg in lintian mmdebstrap systemd systemd-container man-db unzip bash-completion; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
fi
