#!/usr/bin/env bash
# The packages are the same bytes however often they are built: tools/package.sh once more after
# the run that made build/fenneld_*.deb, build/fenneld-*-win32.zip and build/fenneld-*-win32.exe,
# and each package compared with the one before. The run strips and packs everything anew, and
# every time stamp it writes must come from the last commit, not from the clock.
# Usage: tests/package/reproducible.sh (from the top of the tree, after tools/package.sh)
set -uo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d /tmp/fenneld-reproducible-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; shift; [[ $# -gt 0 ]] && printf '%s\n' "$@" | sed 's/^/     /' | head -n 40; failed=$((failed + 1)); }
finish() { echo "(in $SECONDS s)"; echo "reproducible: $passed passed, $failed failed"; exit $((failed > 0)); }

packages=(build/fenneld_*.deb build/fenneld-*-win32.zip build/fenneld-*-win32.exe)
for package in "${packages[@]}"; do
    [[ -f $package ]] || { fail "$package from the first run of tools/package.sh"; finish; }
    cp "$package" "$work/"
done
# A second apart at least, so that a time stamp taken from the clock would show.
sleep 1
if ! out=$(tools/package.sh 2>&1); then
    fail "tools/package.sh, the second time" "$(tail -n 20 <<<"$out")"
    finish
fi
for package in "${packages[@]}"; do
    name=$(basename "$package")
    if cmp -s "$work/$name" "$package"; then
        ok "$name the same bytes from a second run"
    else
        fail "$name the same bytes from a second run" "$(cmp "$work/$name" "$package" 2>&1)"
    fi
done
finish
