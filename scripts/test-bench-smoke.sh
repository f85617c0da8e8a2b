#!/usr/bin/env bash
# Keeps the benchmark suite runnable: every case once on tiny data sets.
# Goals are not judged here; bench/run.sh without --smoke measures them.
# It builds in the packages' Release folder (scripts/test-packages.sh), so
# that CI compiles the Release program once for both.
set -euo pipefail
cd "$(dirname "$0")/.."
export KAVRA_BENCH_BUILD_DIR=${KAVRA_BENCH_BUILD_DIR:-${KAVRA_PKG_BUILD_DIR:-$PWD/build/pkg}}
bash bench/run.sh --smoke
