#!/usr/bin/env bash
# Runs the threaded parts (the window's App and the sync agent) under
# ThreadSanitizer. Exits non-zero when a test fails or a race is reported.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$root/build/tsan

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRA_TSAN=ON -DKAVRA_WINDOW=OFF \
  >/dev/null
cmake --build "$dir" -j "$(nproc)" --target kavra_tests

# Some kernels randomise the address space more than the sanitizer's memory
# layout allows; running without randomisation avoids its start-up failure.
norandom=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "${norandom[@]}" "$dir/services/desktop/kavra_tests" --gtest_filter='App*:Agent*:RunCli*:Fault*:Crash*:Concurrency*:Secrets*'
