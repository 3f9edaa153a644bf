#!/usr/bin/env bash
# A release as a packager makes one: a scratch copy of the tree whose project() says the next
# version, built as the Debian package is. Its package refuses to pack until the changelog has an
# entry for that version; then the version shows everywhere a user reads it: the package's name
# and control file, --version of a server and of fennel, the first line of the log, the 73 status
# line after power-on, the status panel's and the Windows window's caption and both manual pages.
# The package is left in OUTDIR for the upgrade test (tests/package/service.sh).
# Usage (from the top of the tree):
#   tests/package/version.sh OUTDIR [TREE]   the checks; the scratch copy and its build in TREE
#                                            (made now unless a --prepare run left it there)
#   tests/package/version.sh --prepare TREE  only makes and builds the scratch copy in TREE
#                                            (test.sh does it beside its passes); a failed
#                                            build is reported by the run that uses it
set -uo pipefail
cd "$(dirname "$0")/../.."

current=$(sed -n 's/^project(fenneld VERSION \([0-9]*\)\.\([0-9]*\) .*/\1.\2/p' CMakeLists.txt)
next=${current%%.*}.$((${current#*.} + 1))
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

# The tree as checked out, with what is not yet committed, and nothing built, its project() at
# the next version, built as the package is: the status in TREE/built, the output in
# TREE/build.log.
prepare() {
    local tree src
    tree=$(realpath -m "$1")
    src=$tree/src
    rm -rf "$tree"
    mkdir -p "$src"
    git ls-files -z --cached --others --exclude-standard | xargs -0 cp -a --parents -t "$src" 2>/dev/null
    sed -i "s/^project(fenneld VERSION $current /project(fenneld VERSION $next /" "$src/CMakeLists.txt"
    (cd "$src" && cmake --preset deb && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6} \
        cmake --build --preset deb) >"$tree/build.log" 2>&1
    echo $? >"$tree/built"
}
if [[ ${1:-} == --prepare ]]; then
    [[ -n $current ]] && prepare "$2"
    exit 0
fi

mkdir -p "$1"
out=$(realpath "$1")
work=$(mktemp -d /tmp/fenneld-version-test.XXXXXX)
server=
cleanup() {
    [[ -n $server ]] && kill -TERM "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; shift; [[ $# -gt 0 ]] && printf '%s\n' "$@" | sed 's/^/     /' | head -n 40; failed=$((failed + 1)); }
finish() { echo "(in $SECONDS s)"; echo "version: $passed passed, $failed failed"; exit $((failed > 0)); }
check() { # name, got, expected
    if [[ $2 == "$3" ]]; then ok "$1: $3"; else fail "$1" "got:      $2" "expected: $3"; fi
}

[[ -n $current ]] || { fail "the project's version in CMakeLists.txt"; finish; }

# A tree a --prepare run left is used once: the changelog entry below goes into it.
tree=$(realpath -m "${2:-$work/next}")
[[ -f $tree/built ]] || prepare "$tree"
src=$tree/src
built=$(cat "$tree/built")
rm -f "$tree/built"
if [[ $built != 0 ]]; then
    fail "a build of version $next" "$(tail -n 20 "$tree/build.log")"
    finish
fi
build=$src/build/deb

# Without a changelog entry for it, no package.
if (cd "$build" && cpack) >"$work/cpack.log" 2>&1 || ls "$build"/packages/*.deb >/dev/null 2>&1; then
    fail "no package while the changelog's newest entry is $current" "$(tail -n 5 "$work/cpack.log")"
elif tr -s ' \n' '  ' <"$work/cpack.log" | grep -q "the newest entry is $current, the project's version $next"; then
    ok "no package while the changelog's newest entry is $current, and the message says so"
else
    fail "the changelog check's message" "$(tail -n 5 "$work/cpack.log")"
fi
{
    printf 'fenneld (%s) unstable; urgency=medium\n\n  * The next release.\n\n' "$next"
    printf ' -- fenneld developers <fenneld@example.org>  %s\n\n' "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
    cat "$src/packaging/debian/changelog"
} >"$work/changelog"
cp "$work/changelog" "$src/packaging/debian/changelog"
rm -rf "$build/packages"
if ! (cd "$src" && cmake --build --preset deb && cd "$build" && cpack) >"$work/cpack.log" 2>&1; then
    fail "the package of version $next" "$(tail -n 20 "$work/cpack.log")"
    finish
fi
deb=$build/packages/fenneld_${next}_amd64.deb
if [[ -f $deb ]]; then ok "package file fenneld_${next}_amd64.deb"; else fail "package file" "$(ls "$build/packages")"; finish; fi
check "package's Version" "$(dpkg-deb -f "$deb" Version)" "$next"
pkg=$work/pkg
dpkg-deb -x "$deb" "$pkg"
check "changelog's newest entry" "$(zcat "$pkg/usr/share/doc/fenneld/changelog.gz" | head -n 1)" \
    "fenneld ($next) unstable; urgency=medium"

check "fenneld-com --version" "$("$pkg/usr/bin/fenneld-com" --version)" "fenneld $next"
check "fennel --version" "$("$pkg/usr/bin/fennel" --version)" "fennel $next"
for page in fenneld fennel; do
    check "$page(1) header" "$(zcat "$pkg/usr/share/man/man1/$page.1.gz" | head -n 1 | cut -d'"' -f2)" "fenneld $next"
done
check "fenneld(1) status line" "$(zcat "$pkg/usr/share/man/man1/fenneld.1.gz" | grep -o '"73, FENNEL [^"]*"')" \
    "\"73, FENNEL $next SKYLARK,000,000,000\""

# The packaged server over the virtual cable: its log and the status after power-on.
disk=$work/disk
mkdir -p "$disk"
export FENNELD_PORTFILE=$work/port
"$pkg/usr/bin/fennel" initport
(cd "$disk" && LD_LIBRARY_PATH=$build/virtualcable exec "$pkg/usr/bin/fenneld-wa-lib") </dev/null >"$work/server.out" 2>&1 &
server=$!
check "73 status line after power-on" "$("$pkg/usr/bin/fennel" status 2>&1)" "73, FENNEL $next SKYLARK,000,000,000"
kill -TERM "$server"
wait "$server"
server=
check "log's first line" "$(head -n 1 "$disk/fenneld.log" 2>/dev/null)" "fenneld $next"

# The panel on a terminal, ended by its key C.
rm -f "$disk/fenneld.log"
panel=$( (sleep 2; printf c) | timeout 20 script -qfec \
    "cd '$disk' && LD_LIBRARY_PATH='$build/virtualcable' '$pkg/usr/bin/fenneld-wa-lib'" /dev/null 2>&1)
if [[ $panel == *"+-- Skylark fennel $next -"* ]]; then
    ok "panel's caption: Skylark fennel $next"
else
    fail "panel's caption" "$(tr -d '\033' <<<"$panel" | head -n 5)"
fi

# The Windows window's caption, as the resource compiler reads the dialog from the same header.
if (cd "$src" && cmake --preset mingw) >"$work/mingw.log" 2>&1; then
    dialog=$(i686-w64-mingw32-windres -I"$src" -I"$src/build/mingw" -O rc "$src/resources/fenneld.rc" 2>&1)
    check "Windows window's caption" "$(grep -o '^CAPTION .*' <<<"$dialog")" "CAPTION \"Skylark fennel $next\""
else
    fail "a Windows configure of version $next" "$(tail -n 10 "$work/mingw.log")"
fi

cp "$deb" "$out/"
finish
