#!/usr/bin/env bash
# Builds everything and runs every test: the debug build (with the Windows programs under Wine),
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzers, and the
# worker-thread tests under ThreadSanitizer, then the packages a user installs, as a user installs
# them; the optimised build is built too, tests included, as its warnings differ. Installs what it
# needs on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")"

# The time of each stage, printed at the end, also when a stage fails.
stagenames=() stagetimes=() current="" currentstart=0
stage() { current=$1; currentstart=$SECONDS; echo "== $1"; }
finished() { stagenames+=("$current"); stagetimes+=($((SECONDS - currentstart))); current=""; }
report() {
  local status=$?
  echo "== time of each stage"
  for i in "${!stagenames[@]}"; do printf '  %-22s %5d s\n' "${stagenames[$i]}" "${stagetimes[$i]}"; done
  [ -z "$current" ] || printf '  %-22s %5d s, failed\n' "$current" $((SECONDS - currentstart))
  printf '  %-22s %5d s\n' total $SECONDS
  exit $status
}
trap report EXIT

stage "package installs"
tools/setup.sh test
sh tests/wine/setup.sh   # MinGW-w64 and Wine for the Windows programs' tests
sh tests/package/setup.sh
finished

# As many tests at once as this machine has processors; a test that runs both ends of a link
# counts as two of them.
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# Each pass runs its test preset: the filters there say which tests a pass leaves to another
# (docs/promises.md, "What runs where", lists them; tools/passes.py keeps that list current).
run() {
  local preset=$1
  stage "build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  finished
  if [ "$preset" = default ]; then
    tools/passes.py --check   # early: a drifted list fails before the long passes
  fi
  stage "tests $preset"
  local log="build/$preset/ctest-output.log"
  ctest --preset "$preset" | tee "$log"
  # A skipped test proves nothing: name each one (the real-mount tests skip unless run as root).
  local skipped
  skipped=$(sed -n '/^The following tests did not run:/,/^$/{s/^\t *[0-9]* - /  /p}' "$log")
  if [ -n "$skipped" ]; then
    echo "== $preset: $(printf '%s\n' "$skipped" | wc -l) tests skipped, so their promises are not checked by this run:"
    printf '%s\n' "$skipped"
  fi
  finished
}

run default
stage "build release"
cmake --preset release >/dev/null
cmake --build --preset release
finished
# The Windows tests and the benchmark's short run are left to the debug pass, which finds what
# they can find.
run asan

# Each fuzz target for 60 s (clang, ASan+UBSan, in build/fuzz).
stage fuzz
tools/fuzz.sh 60
finished
# Under ThreadSanitizer every test that starts the server's worker thread, in-process or in the
# real programs. The link-fault sweeps stay with the runs above: their request-line aborts rest
# on client timing that a program slowed down by the sanitizer can miss. So does the panel's
# shutdown test: ThreadSanitizer defers a signal's handler to its own safe points and about once
# in twenty runs never calls it (the signal is taken, nothing pending, the program polls on),
# which no build without it does.
run tsan

# The .deb, the zip and the installer from tools/package.sh: the .deb in a fresh Debian root
# (needs this machine's Debian registry), its service in such a root booted by systemd-nspawn
# (skipped where no container boots), the Windows ones under Wine.
stage "build packages"
tools/package.sh
finished
stage "test packages"
packages=0
tests/package/debian.sh build/fenneld_*.deb build/deb/virtualcable/inpout32.dll || packages=1
tests/package/service.sh build/fenneld_*.deb || packages=1
tests/package/windows.sh build/fenneld-*-win32.zip build/fenneld-*-win32.exe build/mingw/virtualcable build/deb/fennel || packages=1
finished
exit $packages
