#!/usr/bin/env bash
# Builds everything and runs every test: the optimised build (with the Windows programs under
# Wine), the worker-thread tests under ThreadSanitizer, the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the packages a user installs, as a user installs them, with
# the fuzzers beside.
# Installs what it needs on a fresh Debian machine. Prints the time of each stage at the end.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p build

# The time of each stage, printed at the end, also when a stage fails.
stagenames=() stagetimes=() current="" currentstart=0 chain="" beside=()
stage() { current=$1; currentstart=$SECONDS; echo "== $1"; }
finished() { stagenames+=("$current"); stagetimes+=($((SECONDS - currentstart))); current=""; }
report() {
  local status=$?
  [ -z "$chain" ] || kill -- -"$chain" 2>/dev/null || true
  for job in "${beside[@]}"; do kill -- -"$job" 2>/dev/null || true; done
  echo "== time of each stage"
  for i in "${!stagenames[@]}"; do printf '  %-40s %5d s\n' "${stagenames[$i]}" "${stagetimes[$i]}"; done
  [ -z "$current" ] || printf '  %-40s %5d s, failed\n' "$current" $((SECONDS - currentstart))
  if [ -s build/background/times ]; then
    while read -r seconds name; do printf '  %-40s %5d s\n' "$name (beside the passes)" "$seconds"; done <build/background/times
  fi
  printf '  %-40s %5d s\n' total $SECONDS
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

build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1"; }

# Each pass runs a test preset over its build: the filters there say which tests a pass leaves
# to another (docs/promises.md, "What runs where", lists them; tools/passes.py keeps that list
# current).
run() {
  local preset=$1 tests=${2:-$1}
  stage "tests $tests"
  local log="build/$preset/ctest-output.log"
  ctest --preset "$tests" | tee "$log"
  # A skipped test proves nothing: name each one (the real-mount tests skip unless run as root).
  local skipped
  skipped=$(sed -n '/^The following tests did not run:/,/^$/{s/^\t *[0-9]* - /  /p}' "$log")
  if [ -n "$skipped" ]; then
    echo "== $preset: $(printf '%s\n' "$skipped" | wc -l) tests skipped, so their promises are not checked by this run:"
    printf '%s\n' "$skipped"
  fi
  finished
}

# The builds the later stages need run beside the passes, one after another in the order they
# are needed, at idle priority (chrt --idle): a pass spends most of its time waiting on its
# programs and clients, so the builds take the processors it leaves and take none it uses. Each
# build leaves build/background/NAME when it is done; its output is in build/background/log.
rm -rf build/background
mkdir -p build/background
background() {
  local name=$1 started=$SECONDS; shift
  echo "== $name"
  "$@"
  echo "$((SECONDS - started)) $name" >>build/background/times
  touch "build/background/$name"
}
chainof() {
  set -e
  # Before its first build, so that every process it starts inherits the priority.
  chrt --idle -p 0 $BASHPID >/dev/null 2>&1 || renice -n 19 -p $BASHPID >/dev/null
  background "build tsan" build tsan
  background "build asan" build asan
  background "build fuzz" tools/fuzz.sh 0
  # The .deb, the zip and the installer; the next version's scratch copy, built as the .deb is.
  background "build packages" tools/package.sh
  background "build next version" tests/package/version.sh --prepare build/nextversion
  # No build but a test that computes and hardly waits, so it can take what the passes leave:
  # the packages made once more, to show they are the same bytes. Its result is the package stage's.
  background "check reproducible" reproducible
}
reproducible() {
  local status=0
  tests/package/reproducible.sh >build/background/reproducible.log 2>&1 || status=1
  echo "$status" >build/background/reproducible.status
}
# Wait for a build of the chain; fail with its output when the chain stopped before it. A wait
# shows among the stages.
await() {
  [ -e "build/background/$1" ] && return
  stage "waiting for $1"
  while [ ! -e "build/background/$1" ]; do
    if ! kill -0 "$chain" 2>/dev/null && [ ! -e "build/background/$1" ]; then
      echo "== $1 failed (beside the passes):"
      tail -n 40 build/background/log
      exit 1
    fi
    sleep 1
  done
  finished
}

# The chain starts with the optimised build, which leaves processors idle while it configures and
# links. That build comes first: its pass needs no sanitizer, and its warnings differ from the others'.
set -m # the chain in a process group of its own, ended with the script
chainof >build/background/log 2>&1 </dev/null &
chain=$!
set +m
stage "build release"
build release
finished
tools/passes.py --check --tree build/release   # early: a drifted list fails before the long passes

# The sweeps (label sweep) and the other tests of the real programs over a native link (label
# e2e) are left to the sanitizer passes, which find every fault they can show here and the memory
# and thread faults besides: this pass runs the in-process tests, optimised as users get them,
# the Windows programs under Wine and the benchmark's short run. The debug build itself is not
# built: the sanitizer builds are it with the sanitizers added (and line tables for debug
# information, all their reports need), and run every one of its tests.
run release

# Under ThreadSanitizer every test that starts the server's worker thread, in-process or in the
# real programs. The link-fault sweeps stay with the other passes: their request-line aborts rest
# on client timing that a program slowed down by the sanitizer can miss. So does the panel's
# shutdown test: ThreadSanitizer defers a signal's handler to its own safe points and about once
# in twenty runs never calls it (the signal is taken, nothing pending, the program polls on),
# which no build without it does. The request suites over the real programs too: their threads meet
# only where the spine's, the signal runs' and the panel's meet, which this pass runs
# (docs/promises.md says why). It comes before the AddressSanitizer pass: its programs wait
# more than they run (a shutdown takes a second under this sanitizer), and the longer build of
# that pass takes the processors it leaves.
await "build tsan"
run tsan

await "build asan"
# The Windows tests and the benchmark's short run are left to the release pass, which finds what
# they can find.
run asan

# The .deb, the zip and the installer from tools/package.sh, the same bytes from a second run;
# the next version's .deb from a scratch copy, which must show that version everywhere; the .deb
# in a fresh Debian root (needs this machine's Debian registry), its service in such a root booted
# by systemd-nspawn (skipped where no container boots) through an upgrade to the next version and a
# purge, the Windows ones under Wine. The second run is the chain's last step, as it makes the
# packages again; its output is shown first. The rest wait more than they compute and each works
# in a directory, root, container or Wine prefix of its own, so three lines of them run at once
# (the service takes the next version's .deb); each one's output is shown whole when it has ended.
# Beside them each fuzz target runs for 60 s (clang, ASan+UBSan, in build/fuzz) and takes the
# processors they leave. Not at idle priority: libFuzzer's 10 s bound on one input is wall time,
# and a fuzzer starved that long by the package tests would report a hang that is none.
await "build fuzz"
await "build packages"
await "build next version"
await "check reproducible"
stage "test packages, fuzz beside"
mkdir -p build/beside
set -m
tools/fuzz.sh 60 >build/beside/fuzz.log 2>&1 </dev/null &
beside+=($!)
set +m
packages=0
cat build/background/reproducible.log
[ "$(cat build/background/reproducible.status)" = 0 ] || packages=1
rm -rf build/next
debs=(build/fenneld_*.deb) windows=(build/fenneld-*-win32.zip build/fenneld-*-win32.exe)
set -m
( status=0
  tests/package/version.sh build/next build/nextversion || status=1
  tests/package/service.sh "${debs[@]}" build/next/fenneld_*.deb || status=1
  exit $status ) >build/beside/version-service.log 2>&1 </dev/null &
beside+=($!)
tests/package/debian.sh "${debs[@]}" build/deb/virtualcable/inpout32.dll build/deb >build/beside/debian.log 2>&1 </dev/null &
beside+=($!)
tests/package/windows.sh "${windows[@]}" build/mingw/virtualcable build/deb/fennel >build/beside/windows.log 2>&1 </dev/null &
beside+=($!)
set +m
# In the order they started; what ended is taken off the list that the exit trap stops.
for name in fuzz version-service debian windows; do
  wait "${beside[0]}" || packages=1
  beside=("${beside[@]:1}")
  cat "build/beside/$name.log"
done
finished
exit $packages
