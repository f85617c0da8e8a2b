#!/usr/bin/env bash
# The real window under Xvfb with the accessibility bus on: its AT-SPI tree,
# read from Python, names every menu item, button, check box and frame, and
# so does the leave confirmation.
#
# Not yet among the scripts/test-*.sh that CI runs: it becomes one once it has
# run against the window on a machine with python3-pyatspi and at-spi2-core.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRA_BUILD_DIR:-$root/build/test}

. "$root/scripts/checks.sh"
window_session "$0" "$@"
window_env
# The bridge on: GTK and WebKit speak to the accessibility bus, which the
# session starts on demand (at-spi2-core's org.a11y.Bus service).
unset NO_AT_BRIDGE

bin=${KAVRA_WINDOW_BIN:-$build/services/desktop/kavra-desktop}
devserver=$build/services/desktop/tools/kavra-devserver
reader=(/usr/bin/python3 "$root/scripts/read-access-tree.py" kavra-desktop)

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

mkdir -p "$tmp/served" "$tmp/Muhasebe"
"$devserver" --port 0 --data "$tmp/served" >"$tmp/devserver.out" 2>&1 &
pids+=($!)
wait_for 20 grep -q 'listening on' "$tmp/devserver.out"
server=$(sed -n 's/^listening on //p' "$tmp/devserver.out")
code=$(curl -s -d "" "$server/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
check "connect a folder" "$bin" connect --server "$server" --code "$code" --folder "$tmp/Muhasebe"
[ "$failed" -eq 0 ] || finish

"$bin" >"$tmp/window.log" 2>&1 &
pids+=($!)
visible_window() { xdotool search --onlyvisible --name '^Kavra$' 2>/dev/null | head -n 1; }
shown() { [ -n "$(visible_window)" ]; }
check "the window opens" wait_for 30 shown

check "every menu item, button and frame has a name and a role" "${reader[@]}"

# The leave confirmation: three Tabs from the top of the page reach "Bırak".
w=$(visible_window)
xdotool windowfocus --sync "$w" && xdotool key --clearmodifiers ctrl+1 && sleep 2
xdotool windowfocus --sync "$w" && xdotool key --clearmodifiers Tab Tab Tab Return
check "the leave confirmation is a named dialog with named buttons" "${reader[@]}" --dialog
xdotool key Escape

finish
