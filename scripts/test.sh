#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the normal build, then
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Each step's time, printed after it and again at the end.
timings=()
started=$SECONDS
took() { timings+=("$(printf '%5d s  %s' $((SECONDS - started)) "$1")"); echo "--- $1: $((SECONDS - started)) s"; started=$SECONDS; }

if [ "${KAVRA_SKIP_INSTALL:-}" != 1 ]; then
  bash scripts/install-deps.sh
  took "installing what is needed"
fi

jobs=$(nproc)
status=0

run_suite() {  # name, build dir, extra cmake args...
  local name=$1 dir=$2
  shift 2
  echo "=== $name ==="
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs") || status=1
  took "$name"
}

run_suite "tests" build/test -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite "tests under ASan+UBSan" build/asan -DCMAKE_BUILD_TYPE=Debug -DKAVRA_SANITIZE=ON \
  -DKAVRA_BENCH=OFF

for extra in scripts/test-*.sh; do
  [ -e "$extra" ] || continue
  echo "=== $extra ==="
  bash "$extra" || status=1
  took "$extra"
done

echo "=== time of each step ==="
printf '%s\n' "${timings[@]}"
exit $status
