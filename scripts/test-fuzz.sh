#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan on) and runs each
# for a bounded time, starting from its seed corpus in services/desktop/fuzz/corpus
# and the golden files of its kind in services/desktop/testdata.
# Prints the inputs executed per target; exits non-zero when any target crashes.
# FUZZ_SECONDS sets the time per target (default 20); FUZZ_SEED the random
# seed (default 1, so that a run repeats what the last one explored).
#
# 20 s per target: with the seed fixed every run explores the same inputs, so
# the time buys no new ground from one run to the next; it replays the
# corpus and the golden files and mutates from them for a while, which is
# what catches a change that breaks a reader. Longer hunts are for a run by
# hand (FUZZ_SECONDS=600, another FUZZ_SEED).
#
# The build is the one shared with scripts/test-clang.sh (scripts/clang-build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-20}
seed=${FUZZ_SEED:-1}

. "$root/scripts/clang-build.sh"
dir=$clang_dir
targets=("${clang_fuzz_targets[@]%_fuzz}")
clang_configure
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

# One target per core at a time: each runs on one thread, so the machine's
# cores take them side by side.
run_target() {  # target: runs it, leaves its line of the summary in $work/summary
  local t=$1 work=$dir/run/$1 rc=0 runs
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$root/services/desktop/fuzz/corpus/$t/"* "$work/corpus/"
  # The golden files of that kind seed it too; they live only in testdata/.
  for golden in "$root/services/desktop/testdata/${t}_"*.json; do
    [ -e "$golden" ] && cp "$golden" "$work/corpus/"
  done
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$dir/services/desktop/fuzz/${t}_fuzz" -max_total_time="$seconds" -seed="$seed" -rss_limit_mb=2048 \
    -timeout=20 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" \
    >"$work/log" 2>&1 || rc=$?
  runs=$(grep -Eo '^Done [0-9]+ runs' "$work/log" | grep -Eo '[0-9]+' || true)
  [ -n "$runs" ] || runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$work/log" | grep -Eo '[0-9]+$' || echo 0)
  if [ "$rc" -ne 0 ]; then
    echo "$t: CRASH ($runs inputs)" >"$work/summary"
  else
    echo "$t: $runs inputs, no crash" >"$work/summary"
  fi
}

jobs=$(nproc)
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "=== fuzz $t (${seconds}s) ==="
  run_target "$t" &
done
wait

status=0
summary=()
for t in "${targets[@]}"; do
  work=$dir/run/$t
  line=$(cat "$work/summary" 2>/dev/null || echo "$t: did not run")
  if [[ $line != *", no crash" ]]; then
    status=1
    tail -n 60 "$work/log"
    echo "fuzz $line; reproducer in $work/artifacts"
  fi
  summary+=("$line")
done

echo "=== fuzz summary ==="
printf '%s\n' "${summary[@]}"
exit $status
