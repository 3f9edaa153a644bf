#!/usr/bin/env bash
# The benchmark in one command: builds the release programs and measures them.
#   bench/run.sh            full run, writes docs/performance.md
#   bench/run.sh --short    small sizes, two runs, 3 s idle (what CI runs)
#   --build DIR             measure an existing build instead of building build/release
#   --out FILE              write the Markdown table there instead
#   --advisory              a missed target is reported but does not fail the run (CI's short
#                           run on a debug build); a run that fails or a figure not made still does
#   --before DIR            also measure the cable transfers of an earlier build (say a release
#                           build of the commit before a change) against this one, alternated
#                           in the same run, and show both with their commits
# Exit status 1 when a run fails or a figure with a target is not made, 3 when a target is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="" out="$root/docs/performance.md" short=() before=() advisory=()
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=(--short) ;;
    --advisory) advisory=(--advisory) ;;
    --build) build="$2"; shift ;;
    --out) out="$2"; shift ;;
    --before) before=(--before "$2"); shift ;;
    *) echo "usage: $0 [--short] [--advisory] [--build DIR] [--out FILE] [--before DIR]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$build" ]; then
  cd "$root"
  # Only what is measured: the tests are not needed for it.
  cmake --preset release -DFENNELD_TESTS=OFF >/dev/null
  cmake --build --preset release --target fenneld-wa-lib fenneld-nib-lib fenneld-com virtualcable \
    fenneld-bench-client fenneld-bench-listing fenneld-bench-relative fenneld-bench-requests fenneld-bench-archives
  build="$root/build/release"
fi
exec python3 "$root/bench/bench.py" --build "$build" --out "$out" "${short[@]}" "${advisory[@]}" "${before[@]}"
