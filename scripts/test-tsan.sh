#!/usr/bin/env bash
# Runs the threaded parts (the window's App and the sync agent) under
# ThreadSanitizer. Exits non-zero when a test fails or a race is reported.
#
# The suites run are those of $suites; kavra_tests is built here from only
# the test files that hold them (KAVRA_TESTS_ONLY), the program and the
# development server whole, as the end-to-end suites start them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$root/build/tsan
suites=(App Agent RunCli Fault Crash Concurrency Secrets)

# The test files that define a suite whose name starts with one of $suites,
# as gtest's filter below matches them.
tests_dir=$root/services/desktop
pattern="^(TEST|TEST_F|TEST_P|TYPED_TEST)\(($(IFS='|'; echo "${suites[*]}"))[A-Za-z0-9_]*,"
files=$(cd "$tests_dir" && grep -rlE --include='*_test.cc' "$pattern" . | sed 's|^\./||' | sort | paste -sd ';')
[ -n "$files" ] || { echo "no test file holds the suites ${suites[*]}"; exit 1; }
echo "-- test files: ${files//;/ }"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRA_TSAN=ON -DKAVRA_WINDOW=OFF \
  -DKAVRA_BENCH=OFF "-DKAVRA_TESTS_ONLY=$files" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target kavra_tests

# Some kernels randomise the address space more than the sanitizer's memory
# layout allows; running without randomisation avoids its start-up failure.
norandom=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
filter=$(printf '%s*:' "${suites[@]}")
# The tests in one shard per core, side by side (gtest's sharding: each test
# in exactly one shard); each shard's output is printed whole once it ends.
shards=$(nproc)
pids=()
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "${norandom[@]}" "$dir/services/desktop/kavra_tests" --gtest_filter="${filter%:}" \
    >"$dir/shard-$i.log" 2>&1 &
  pids+=($!)
done
status=0
for ((i = 0; i < shards; i++)); do
  wait "${pids[$i]}" || status=1
  echo "--- shard $((i + 1)) of $shards"
  cat "$dir/shard-$i.log"
done
exit $status
