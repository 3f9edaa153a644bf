#!/usr/bin/env bash
# Builds everything and runs every test: the debug build (with the Windows programs under Wine),
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzers, and the
# worker-thread tests under ThreadSanitizer. Installs what it needs on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh test
sh tests/wine/setup.sh   # MinGW-w64 and Wine for the Windows programs' tests

run() {
  local preset=$1; shift
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" "$@"
}

run default
run asan --label-exclude wine

# --- reliability: each fuzz target for 60 s (clang, ASan+UBSan, in build/fuzz), then the tests
# that run the worker thread (labelled "worker") with everything built under ThreadSanitizer.
echo "== fuzz"
tools/fuzz.sh 60
run tsan -L worker
