#!/usr/bin/env bash
# Hunts for tests that fail only sometimes: runs the timing-sensitive suites
# round after round and prints, per suite, the rounds, the failed rounds and
# every failing test by name with how often it failed. Not part of CI (its
# name is not test-*.sh); run it by hand after changing waits or threads.
#
#   bash scripts/flaky-hunt.sh [--rounds N] [--suite NAME]... [--stress]
#                              [--filter GTEST_FILTER] [--keep DIR]
#
#   --rounds N   rounds per suite (default 20)
#   --suite NAME one suite (may be given again; default all of them):
#                  page            the page's browser tests (scripts/test-page.sh)
#                  window          scripts/test-window.sh under Xvfb
#                  netpower        scripts/test-netpower.sh
#                  netpower-window scripts/test-netpower-window.sh under Xvfb
#                  presence        scripts/test-presence.sh under Xvfb
#                  proxy           scripts/test-proxy.sh
#                  e2e             kavra_tests of build/test, the suites of e2e/
#                  tsan            scripts/test-tsan.sh (its build is made once)
#   --stress     a second load beside each round: `stress-ng --cpu 1` when
#                installed (scripts/install-deps.sh installs it)
#   --filter F   the gtest filter of the e2e suite instead of every e2e suite
#   --keep DIR   keep each round's output in DIR (default: a temporary folder,
#                removed at the end unless a round failed)
#
# Outputs understood: gtest ("[  FAILED  ] Suite.Name"), TAP ("not ok N -
# name", node's test runner) and our scripts' checks ("FAIL name (time)").
# A round that ends non-zero without naming a test counts as "(no test
# named, status N)".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRA_BUILD_DIR:-$root/build/test}
all_suites=(page window netpower netpower-window presence proxy e2e tsan)

rounds=20
suites=()
stress=0
filter=
keep=
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift ;;
    --suite) suites+=("$2"); shift ;;
    --stress) stress=1 ;;
    --filter) filter=$2; shift ;;
    --keep) keep=$2; shift ;;
    -h | --help) sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[ ${#suites[@]} -gt 0 ] || suites=("${all_suites[@]}")
for s in "${suites[@]}"; do
  [[ " ${all_suites[*]} " == *" $s "* ]] || { echo "unknown suite: $s (${all_suites[*]})" >&2; exit 2; }
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "--rounds wants a positive number" >&2; exit 2; }

out=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/kavra-flaky.XXXXXX")}
mkdir -p "$out"

# The suites of e2e/, as a gtest filter.
e2e_filter() {
  [ -n "$filter" ] && { echo "$filter"; return; }
  grep -hoE '^(TEST|TEST_F|TEST_P)\([A-Za-z0-9_]+' "$root"/services/desktop/e2e/*_test.cc |
    sed 's/.*(//' | sort -u | sed 's/$/.*/' | paste -sd ':'
}

prepare() {  # suite: what it needs built, once
  case $1 in
    e2e)
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
        cmake --build "$build" -j "$(nproc)" --target kavra_tests >/dev/null ;;
    window | netpower | netpower-window | presence | proxy)
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
        cmake --build "$build" -j "$(nproc)" --target kavra-desktop kavra-devserver >/dev/null ;;
    *) true ;;
  esac
}

run_round() {  # suite
  case $1 in
    page) bash "$root/scripts/test-page.sh" ;;
    window) KAVRA_BUILD_DIR=$build bash "$root/scripts/test-window.sh" ;;
    netpower) KAVRA_BUILD_DIR=$build bash "$root/scripts/test-netpower.sh" ;;
    netpower-window) KAVRA_BUILD_DIR=$build bash "$root/scripts/test-netpower-window.sh" ;;
    presence) KAVRA_BUILD_DIR=$build bash "$root/scripts/test-presence.sh" ;;
    proxy) KAVRA_BUILD_DIR=$build bash "$root/scripts/test-proxy.sh" ;;
    e2e) "$build/services/desktop/kavra_tests" --gtest_filter="$(e2e_filter)" ;;
    tsan) bash "$root/scripts/test-tsan.sh" ;;
  esac
}

# The names of the tests a round's output says failed, one a line.
failing_names() {  # log
  sed -nE \
    -e 's/^\[  FAILED  \] ([A-Za-z_][A-Za-z0-9_/]*\.[A-Za-z0-9_/]+).*$/\1/p' \
    -e 's/^[[:space:]]*not ok [0-9]+ - (.*)$/\1/p' \
    -e 's/^FAIL (.*) \([0-9:]+\)$/\1/p' "$1" | sort -u
}

stress_pid=
stop_stress() { [ -n "$stress_pid" ] && kill "$stress_pid" 2>/dev/null && wait "$stress_pid" 2>/dev/null; stress_pid=; }
trap 'stop_stress' EXIT
if [ $stress = 1 ]; then
  if command -v stress-ng >/dev/null; then
    stress-ng --cpu 1 --quiet >/dev/null 2>&1 &
    stress_pid=$!
    echo "== a second load: stress-ng --cpu 1 (pid $stress_pid)"
  else
    echo "== --stress: stress-ng is not installed; running without a second load"
  fi
fi

table=()
any_failed=0
for suite in "${suites[@]}"; do
  echo "== $suite: $rounds rounds"
  if ! prepare "$suite"; then
    table+=("$(printf '%-16s %6s %8s  %s' "$suite" 0 - "the build failed")")
    any_failed=1
    continue
  fi
  declare -A counts=()
  bad=0
  for ((i = 1; i <= rounds; i++)); do
    log=$out/$suite-$i.log
    start=$SECONDS
    run_round "$suite" >"$log" 2>&1
    rc=$?
    names=$(failing_names "$log")
    if [ $rc -ne 0 ] || [ -n "$names" ]; then
      bad=$((bad + 1))
      [ -n "$names" ] || names="(no test named, status $rc)"
      while IFS= read -r n; do counts[$n]=$((${counts[$n]:-0} + 1)); done <<<"$names"
      echo "   round $i: FAIL ($((SECONDS - start)) s): $(paste -sd ';' <<<"$names")"
    else
      echo "   round $i: ok ($((SECONDS - start)) s)"
    fi
  done
  [ $bad -eq 0 ] || any_failed=1
  table+=("$(printf '%-16s %6d %8d' "$suite" "$rounds" "$bad")")
  for n in "${!counts[@]}"; do
    table+=("$(printf '%-16s %6s %8d  %s' '' '' "${counts[$n]}" "$n")")
  done
  unset counts
done
stop_stress

echo
printf '%-16s %6s %8s  %s\n' suite rounds failures "failing test (times)"
printf '%s\n' "${table[@]}"
if [ $any_failed = 1 ]; then
  echo "outputs of every round: $out"
elif [ -z "$keep" ]; then
  rm -rf "$out"
fi
exit $any_failed
