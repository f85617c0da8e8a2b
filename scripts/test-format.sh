#!/usr/bin/env bash
# Every C++ file is laid out as .clang-format says. With KAVRA_FORMAT_BASE set
# to a commit, only the files changed since it are checked.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${KAVRA_FORMAT_BASE:-}" ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$KAVRA_FORMAT_BASE" -- '*.cc' '*.h')
else
  mapfile -t files < <(git ls-files '*.cc' '*.h')
fi
[ ${#files[@]} -gt 0 ] || { echo "0 passed, 0 failed"; exit 0; }
if clang-format --dry-run --Werror "${files[@]}"; then
  echo "${#files[@]} passed, 0 failed"
else
  echo "0 passed, 1 failed: run clang-format -i on the files above"
  exit 1
fi
