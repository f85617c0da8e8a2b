#!/usr/bin/env bash
# The systemd user unit as written, checked by systemd-analyze without a
# running systemd (no package build, no install): it must load without one
# complaint, wait for the program's readiness and keep a watchdog. The same
# check of a unit with a misspelt key must complain, so that a silent
# systemd-analyze is not mistaken for a pass.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/checks.sh"
if ! command -v systemd-analyze >/dev/null; then
  echo "FAIL systemd-analyze is missing (Debian package systemd)"
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/kavra-desktop"
chmod +x "$tmp/bin/kavra-desktop"
sed "s#@CMAKE_INSTALL_FULL_BINDIR@#$tmp/bin#g" \
  "$root/services/desktop/packaging/kavra-desktop.service.in" >"$tmp/kavra-desktop.service"

verify_quietly() {  # unit: systemd-analyze accepts it and says nothing
  local said
  said=$(systemd-analyze --man=no verify "$1" 2>&1) && [ -z "$said" ] || {
    echo "$said"
    return 1
  }
}
check "systemd-analyze verify accepts the unit without a word" verify_quietly "$tmp/kavra-desktop.service"
check "the unit waits for readiness" grep -qx 'Type=notify' "$tmp/kavra-desktop.service"
check "the unit keeps a watchdog" grep -qE '^WatchdogSec=[1-9]' "$tmp/kavra-desktop.service"
sed 's/^WatchdogSec=/WatchdogSek=/' "$tmp/kavra-desktop.service" >"$tmp/broken.service"
complains() { ! verify_quietly "$1" >/dev/null; }
check "a misspelt key is caught" complains "$tmp/broken.service"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
