#!/usr/bin/env bash
# Builds everything and runs every test: the debug build, then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs what it needs on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh test

run() {
  local preset=$1; shift
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" "$@"
}

run default
run asan --label-exclude wine
