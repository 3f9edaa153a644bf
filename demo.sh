#!/usr/bin/env bash
# A session at the Commodore, played by the fennel tool: fenneld serves a sample directory over
# the virtual cable, and we list it, SAVE, LOAD back, make a directory, change into it and out
# again, scratch a file, and do the same inside a D64 disk image made by cc1541, reading the
# drive's status line after each step.
# Exits 0 when every step did what it should, non-zero at the first that did not.
#   ./demo.sh            over the virtual cable (fenneld-wa-lib)
#   ./demo.sh --serial   over the serial line (fenneld-com) on a pseudo-terminal pair made by socat
set -euo pipefail

link=cable
case ${1:-} in
    "") ;;
    --serial) link=serial ;;
    *) echo "usage: $0 [--serial]" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
build=$here/build/default

fail() {
    printf '\ndemo failed: %s\n' "$*" >&2
    exit 1
}
step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

step "Building (cmake --preset default && cmake --build --preset default)"
cd "$here"
tools/setup.sh demo || fail "could not install the packages the build and the demo need"
buildlog=$(mktemp /tmp/fenneld-demo-build.XXXXXX)
if ! { cmake --preset default && cmake --build --preset default; } >"$buildlog" 2>&1; then
    tail -n 40 "$buildlog" >&2
    fail "the build failed (whole output in $buildlog)"
fi
rm -f "$buildlog"
echo "built: the programs and $build/fennel"

demo=$(mktemp -d /tmp/fenneld-demo.XXXXXX)
disk=$demo/disk
port=$demo/port
server=
relay=
cleanup() {
    if [[ -n $server ]] && kill -0 "$server" 2>/dev/null; then
        kill -TERM "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    if [[ -n $relay ]]; then
        kill -TERM "$relay" 2>/dev/null || true
        wait "$relay" 2>/dev/null || true
    fi
    rm -rf "$demo"
}
trap cleanup EXIT

step "A sample directory to serve: $disk"
mkdir -p "$disk/games"
# 10 PRINT "HELLO FROM FENNELD": a BASIC program as the Commodore saves it, loaded at 0x0801.
printf '\001\010\030\010\012\000\231 "HELLO FROM FENNELD"\000\000\000' >"$disk/hello.prg"
printf 'A SEQUENTIAL FILE\r' >"$disk/notes.seq"
head -c 3000 /dev/urandom >"$disk/games/pacman.prg"
# A disk image made by an independent tool, with HELLO and NOTES on it.
cc1541 -q -n "fennel demo" -i "fd 2a" -f hello -w "$disk/hello.prg" -f notes -T SEQ -w "$disk/notes.seq" \
    "$disk/collection.d64" >/dev/null || fail "cc1541 could not make the disk image"
ls -l "$disk"

if [[ $link == serial ]]; then
    step "A serial line: two pseudo-terminals joined by socat, $demo/com2 for fenneld, $demo/c64 for fennel"
    if ! command -v socat >/dev/null; then
        sudo=""; [[ $(id -u) == 0 ]] || sudo=sudo
        $sudo apt-get install -y -qq socat >/dev/null || fail "socat is needed for --serial (apt-get install socat)"
    fi
    socat pty,raw,echo=0,link="$demo/com2" pty,raw,echo=0,link="$demo/c64" 2>"$demo/socat.out" &
    relay=$!
    for _ in $(seq 50); do
        [[ -e $demo/com2 && -e $demo/c64 ]] && break
        sleep 0.1
    done
    [[ -e $demo/com2 && -e $demo/c64 ]] || { cat "$demo/socat.out" >&2; fail "socat made no pseudo-terminals"; }
    fennel=("$build/fennel" --serial "$demo/c64")
    program=fenneld-com
    step "Starting $program on the serial line (headless; FENNELD_COM2 names its \"COM2\")"
    (cd "$disk" && FENNELD_COM2=$demo/com2 exec "$build/$program" </dev/null >"$demo/server.out" 2>&1) &
else
    fennel=("$build/fennel" --cable wa --portfile "$port")
    "${fennel[@]}" initport || fail "cannot create the port file $port"
    program=fenneld-wa-lib
    step "Starting $program on the virtual cable (headless)"
    (cd "$disk" && FENNELD_PORTFILE=$port LD_LIBRARY_PATH=$build/virtualcable \
        exec "$build/$program" </dev/null >"$demo/server.out" 2>&1) &
fi
server=$!
for _ in $(seq 100); do
    grep -q '^ready\.$' "$disk/fenneld.log" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "$demo/server.out" >&2; fail "fenneld did not start"; }
    sleep 0.1
done
grep -q '^ready\.$' "$disk/fenneld.log" 2>/dev/null || fail "fenneld did not get ready within 10 s"
echo "fenneld is serving $disk (process $server)"

# A drive command, as the Commodore's user types it; the status line that follows must begin
# with the given code.
command() {
    local text=$1 expect=$2 line
    printf 'OPEN 15,8,15,"%s"   ->   ' "$(tr a-z A-Z <<<"$text")"
    line=$("${fennel[@]}" cmd "$text") || [[ $? == 1 ]] || fail "no answer to the command $text"
    echo "$line"
    [[ $line == "$expect,"* ]] || fail "$text gave '$line', not status $expect"
}
status() {
    local line
    line=$("${fennel[@]}" status) || fail "the status line could not be read"
    echo "   status: $line"
    [[ $line == "$1,"* ]] || fail "the status is '$line', not $1"
}

step 'LOAD "$",8 and LIST'
"${fennel[@]}" dir || fail "the directory listing failed"

step 'SAVE "DEMO",8'
head -c 40000 /dev/urandom >"$demo/demo.prg"
"${fennel[@]}" save "$demo/demo.prg" demo || fail "the SAVE failed"
status 00
[[ -f $disk/demo,prg ]] || fail "the host file demo,prg was not created"
echo "   on the host: $(ls -l "$disk/demo,prg")"

step 'LOAD "DEMO",8 and compare byte for byte'
"${fennel[@]}" load demo "$demo/demo.back" || fail "the LOAD failed"
status 00
cmp "$demo/demo.prg" "$demo/demo.back" || fail "what was loaded differs from what was saved"
echo "   identical: $(stat -c %s "$demo/demo.back") bytes"

step 'LOAD "HELLO",8 (a BASIC program made on the host) with CRC-8 protection'
"${fennel[@]}" --crc load hello "$demo/hello.back" || fail "the LOAD of HELLO failed"
cmp "$disk/hello.prg" "$demo/hello.back" || fail "HELLO came back different"
status 00

step 'Drive commands on channel 15'
command "md:work" 00
[[ -d $disk/work ]] || fail "MD did not create the directory work"
command "cd:work" 00
"${fennel[@]}" dir || fail "the listing inside work failed"
command "cd_" 00 # CD and the left arrow (PETSCII 0x5F, typed as '_'): the parent directory
command "s:demo" 00
[[ ! -e $disk/demo,prg ]] || fail "S:DEMO did not scratch demo,prg"
command "s:nosuch" 01
command "ui" 73

step 'Inside a disk image: CD into collection.d64, LIST, LOAD, SAVE, scratch, and out again'
command "cd:collection" 00
"${fennel[@]}" dir || fail "the listing inside the image failed"
"${fennel[@]}" load hello "$demo/hello.image" || fail "the LOAD from the image failed"
cmp "$disk/hello.prg" "$demo/hello.image" || fail "HELLO from the image differs from the file put there"
echo "   HELLO from the image: identical to hello.prg"
"${fennel[@]}" save "$demo/demo.prg" demo || fail "the SAVE into the image failed"
status 00
"${fennel[@]}" dir || fail "the listing inside the image failed"
command "s:notes" 01
"${fennel[@]}" dir || fail "the listing inside the image failed"
command "md:sub" 31 # an image has no subdirectories
command "cd_" 00
echo "   the image is $(stat -c %s "$disk/collection.d64") bytes, as before"
unpacked=$demo/unpacked
mkdir -p "$unpacked"
(cd "$unpacked" && cbmconvert -N -d "$disk/collection.d64" >/dev/null 2>&1) || fail "cbmconvert could not unpack the image"
cmp "$demo/demo.prg" "$unpacked/demo.prg" || fail "cbmconvert unpacks another DEMO than the one saved"
echo "   cbmconvert unpacks the image: $(cd "$unpacked" && ls | tr '\n' ' ')- DEMO as saved"
cc1541 -V -q "$disk/collection.d64" >/dev/null || fail "cc1541 does not accept the image"
echo "   cc1541 -V accepts the image"

step 'LOAD "$",8 once more'
"${fennel[@]}" dir || fail "the directory listing failed"

step "Stopping fenneld (SIGTERM)"
kill -TERM "$server"
code=0
wait "$server" || code=$?
server=
echo "fenneld ended with exit status $code"
[[ $code == 0 ]] || fail "fenneld's exit status is $code"

step "fenneld.log"
cat "$disk/fenneld.log"
[[ $(tail -n 1 "$disk/fenneld.log") == Terminated. ]] || fail "the log does not end with Terminated."

printf '\n\033[1mDemo complete: every step did what it should.\033[0m\n'
