#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing for what is there.
# Usage: tools/setup.sh [build|demo|test]   (build: enough to build and run the programs; demo:
# and the image tools demo.sh makes and checks a disk image with)
set -euo pipefail
need=(cmake ninja-build g++ make libgtest-dev zlib1g-dev)
if [ "${1:-build}" = test ]; then
  need+=(libgtest-dev clang libclang-rt-14-dev strace socat python3 time cc1541 cbmconvert libcap2-bin)
elif [ "${1:-build}" = demo ]; then
  need+=(cc1541 cbmconvert)
fi
missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
