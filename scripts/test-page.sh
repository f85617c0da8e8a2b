#!/usr/bin/env bash
# Runs the folders page's browser tests (node's test runner, playwright-core, Debian's chromium).
set -euo pipefail
cd "$(dirname "$0")/../services/desktop/frontend/test"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node and npm are needed for the page tests" >&2
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y --no-install-recommends nodejs npm; fi
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "/usr/bin/chromium is needed for the page tests" >&2
  exit 1
fi

# The tests drive the system's chromium; playwright never downloads a browser of its own.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund || npm install --no-audit --no-fund
fi

mkdir -p screenshots
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
node --test --test-concurrency=1 --test-reporter=tap ./*.test.js | tee "$log" || status=$?
passed=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -n 1)
failed=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -n 1)
if [ -z "$passed" ] && [ "$status" -eq 0 ]; then status=1; fi
echo "${passed:-0} passed, ${failed:-0} failed"
exit "$status"
