#!/usr/bin/env bash
# Builds what a user installs, from a clean checkout, and leaves it under build/:
#   build/fenneld_VERSION_ARCH.deb      the Debian package (release build, Debian's hardening flags)
#   build/fenneld-VERSION-win32.zip     the Windows programs as a zip
#   build/fenneld-VERSION-win32.exe     the Windows installer (NSIS)
# Installs the Debian packages it needs, like tools/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build

# Every time stamp in the packages is the last commit's, so that two runs give the same bytes.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date -r CMakeLists.txt +%s)
fi
export SOURCE_DATE_EPOCH

need=(dpkg-dev file nsis g++-mingw-w64-i686 binutils-mingw-w64-i686 libz-mingw-w64-dev)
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

# Debian's hardening flags, all of them, for the Debian build only (not in the environment, where
# the Windows cross-build would pick them up). CMake reads no CPPFLAGS: they go with the compiler's.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
echo "== Debian package"
cmake --preset deb -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build --preset deb
rm -rf build/deb/packages
(cd build/deb && cpack) >/dev/null

echo "== Windows zip and installer"
# The Wine tests cross-build the same tree (tests/wine/prepare.sh): one build at a time.
exec 9>build/mingw.lock
flock 9
cmake --preset mingw >/dev/null
cmake --build --preset mingw
rm -rf build/mingw/packages
(cd build/mingw && cpack) >/dev/null
flock -u 9

cp build/deb/packages/*.deb build/mingw/packages/*.zip build/mingw/packages/*.exe build/
ls -l build/*.deb build/*-win32.zip build/*-win32.exe
