#!/usr/bin/env bash
# Keeps the benchmark suite runnable: every case once on tiny data sets.
# Goals are not judged here; bench/run.sh without --smoke measures them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash bench/run.sh --smoke
