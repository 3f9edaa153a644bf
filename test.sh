#!/usr/bin/env bash
# Builds everything and runs every test: the debug build (with the Windows programs under Wine),
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzers, and the
# worker-thread tests under ThreadSanitizer, then the packages a user installs, as a user installs
# them; the optimised build is built too, tests included, as its warnings differ. Installs what it
# needs on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh test
sh tests/wine/setup.sh   # MinGW-w64 and Wine for the Windows programs' tests

# As many tests at once as this machine has processors; a test that runs both ends of a link
# counts as two of them.
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

run() {
  local preset=$1; shift
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  local log="build/$preset/ctest-output.log"
  ctest --preset "$preset" "$@" | tee "$log"
  # A skipped test proves nothing: name each one (the real-mount tests skip unless run as root).
  local skipped
  skipped=$(sed -n '/^The following tests did not run:/,/^$/{s/^\t *[0-9]* - /  /p}' "$log")
  if [ -n "$skipped" ]; then
    echo "== $preset: $(printf '%s\n' "$skipped" | wc -l) tests skipped, so their promises are not checked by this run:"
    printf '%s\n' "$skipped"
  fi
}

run default
echo "== release"
cmake --preset release >/dev/null
cmake --build --preset release
run asan --label-exclude wine

# Each fuzz target for 60 s (clang, ASan+UBSan, in build/fuzz).
echo "== fuzz"
tools/fuzz.sh 60
# Under ThreadSanitizer every test that starts the server's worker thread, in-process or in the
# real programs. The link-fault sweeps stay with the runs above: their request-line aborts rest
# on client timing that a program slowed down by the sanitizer can miss. So does the panel's
# shutdown test: ThreadSanitizer defers a signal's handler to its own safe points and about once
# in twenty runs never calls it (the signal is taken, nothing pending, the program polls on),
# which no build without it does.
run tsan -LE 'wine|bench' -E '^LinkFaults[.]|^Panel[.]ShutdownSignalsAndAClosedTerminalEndItCleanly$'

# The .deb, the zip and the installer from tools/package.sh, the same bytes from a second run;
# the next version's .deb from a scratch copy, which must show that version everywhere; the .deb
# in a fresh Debian root (needs this machine's Debian registry), its service in such a root booted
# by systemd-nspawn (skipped where no container boots) through an upgrade to the next version and a
# purge, the Windows ones under Wine.
echo "== packages"
sh tests/package/setup.sh
started=$SECONDS
tools/package.sh
echo "packages built in $((SECONDS - started)) s"
packages=0
tests/package/reproducible.sh || packages=1
rm -rf build/next
tests/package/version.sh build/next || packages=1
tests/package/debian.sh build/fenneld_*.deb build/deb/virtualcable/inpout32.dll || packages=1
tests/package/service.sh build/fenneld_*.deb build/next/fenneld_*.deb || packages=1
tests/package/windows.sh build/fenneld-*-win32.zip build/fenneld-*-win32.exe build/mingw/virtualcable build/deb/fennel || packages=1
echo "packages built and tested in $((SECONDS - started)) s"
exit $packages
