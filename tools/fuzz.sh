#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for the given number of seconds, all at once. Prints the inputs tried
# per target; exits non-zero when any target found a crash, a sanitizer report, a leak or a hang.
# New inputs go to build/fuzz/corpus/<target>; a finding to build/fuzz/artifacts/. The targets
# work on a temporary tree behind a host seam that confines every path to it (tests/fuzz/jail.h),
# so fuzzed drive commands such as 'MD//:X' or 'S//..' never reach the machine.
# Usage: tools/fuzz.sh [seconds per target, default 60; 0 builds the targets only] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=$PWD/build/fuzz # absolute: the targets work in a temporary tree

cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DFENNELD_SANITIZE=ON -DFENNELD_FUZZ=ON \
  -DFENNELD_WERROR=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ninja -C $build -t targets all | sed -n 's/^fuzz-\([a-z]*\): .*/\1/p' | sort -u)
fi
ninja -C $build "${targets[@]/#/fuzz-}" >/dev/null
[ "$seconds" -gt 0 ] || exit 0

mkdir -p $build/artifacts
for target in "${targets[@]}"; do
  mkdir -p $build/corpus/$target
  # The bound on the whole run turns a hang of libFuzzer itself into a failure, not a stuck CI.
  timeout --kill-after=10 $((seconds + 120)) \
    $build/tests/fuzz/fuzz-$target -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix=$build/artifacts/$target- \
      $build/corpus/$target "$PWD/tests/fuzz/corpus/$target" >$build/$target.log 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  tried=$(sed -n 's/^stat::number_of_executed_units: *//p' $build/$target.log | tail -1)
  if [ $status -eq 0 ]; then
    echo "fuzz $target: ${tried:-?} inputs tried in ${seconds} s, no finding"
  else
    failed=1
    echo "fuzz $target: FAILED (status $status) after ${tried:-?} inputs; see $build/$target.log"
    grep -m5 -E 'ERROR|broken promise|runtime error|Test unit written' $build/$target.log || true
  fi
done
exit $failed
