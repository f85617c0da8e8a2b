#!/usr/bin/env bash
# A clang build of the program and its tests with clang's thread-safety
# analysis as errors: the GUARDED_BY, REQUIRES and EXCLUDES annotations in
# the headers are checked here (g++ does not read them).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/clang
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRA_WINDOW=OFF \
  -DKAVRA_BENCH=OFF -DKAVRA_THREAD_SAFETY=ON >/dev/null
if cmake --build "$dir" -j "$(nproc)" --target kavra_tests kavra-desktop; then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed: clang build with -Wthread-safety"
  exit 1
fi
