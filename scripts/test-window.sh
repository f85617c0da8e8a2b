#!/usr/bin/env bash
# The real window under Xvfb with its own D-Bus session, against the
# development server on 127.0.0.1: the page renders, Control-E starts a pass
# that the server sees, second starts hand over and end with 0, Control-Q
# ends the program with 0. Screenshots of the one program menu, the native
# leave confirmation and the page shown when the panel cannot load.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRA_BUILD_DIR:-$root/build/test}

. "$root/scripts/checks.sh"
window_session "$0" "$@"
window_env

# KAVRA_WINDOW_BIN: another program to test, e.g. the installed one.
bin=${KAVRA_WINDOW_BIN:-$build/services/desktop/kavra-desktop}
devserver=$build/services/desktop/tools/kavra-devserver
out=${KAVRA_WINDOW_TEST_OUT:-$build/window-test}
mkdir -p "$out"

finish() {
  echo "log of the window process:"
  sed 's/^/  /' "$tmp/window.log" 2>/dev/null
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

visible_window() { xdotool search --onlyvisible --name '^Kavra$' 2>/dev/null | head -n 1; }
shown() { [ -n "$(visible_window)" ]; }
hidden() { [ -z "$(visible_window)" ]; }
alive() { kill -0 "$window_pid" 2>/dev/null; }

key() {  # keys to the window
  local w
  w=$(visible_window)
  [ -n "$w" ] || return 1
  xdotool windowfocus --sync "$w" && xdotool key --clearmodifiers "$1"
}

held_files() { curl -s "$server/dev/files?folder_id=$folder_id"; }
server_holds() { held_files | grep -q "\"path\":\"$1\""; }

# The development server on a free port.
mkdir -p "$tmp/served"
"$devserver" --port 0 --data "$tmp/served" >"$tmp/devserver.out" 2>&1 &
pids+=($!)
wait_for 20 grep -q 'listening on' "$tmp/devserver.out"
server=$(sed -n 's/^listening on //p' "$tmp/devserver.out")
check "development server listens on 127.0.0.1" test "${server#http://127.0.0.1:}" != "$server"
[ "$failed" -eq 0 ] || finish

# A folder connected the way a user does it from the terminal.
folder=$tmp/Muhasebe
mkdir -p "$folder"
# Files younger than a few seconds are left for a later pass; these are older.
add_file() {  # name, content
  printf '%s' "$2" >"$folder/$1" && touch -d '-1 minute' "$folder/$1"
}
add_file mizan.csv 'hesap;borç;alacak\n100;10;0\n'
code=$(curl -s -d "" "$server/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
check "connect a folder" "$bin" connect --server "$server" --code "$code" --folder "$folder"
config=$XDG_CONFIG_HOME/Kavra/desktop.json
folder_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["folders"][0]["id"])' "$config")
[ "$failed" -eq 0 ] || finish

# The window, shown.
"$bin" >"$tmp/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
check "the window opens" wait_for 30 shown
# Its size, its class (the program's name, which also names its icon) and
# the single-instance name on the session bus, as the window system sees them.
opened_size() {
  xdotool getwindowgeometry --shell "$(visible_window)" |
    grep -c -x -e WIDTH=1180 -e HEIGHT=820 | grep -qx 2
}
check "the window opens at 1180 by 820" wait_for 10 opened_size
min_size() {
  xprop -id "$(visible_window)" WM_NORMAL_HINTS | grep -q 'minimum size: 720 by 520'
}
check "the window is at least 720 by 520" min_size
classed() { [ -n "$(xdotool search --classname '^kavra-desktop$' 2>/dev/null)" ]; }
check "the window's class is kavra-desktop" classed
instance_held() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:dev.halvik.kavra.desktop | grep -q 'boolean true'
}
check "the single-instance name dev.halvik.kavra.desktop is held" instance_held
check "the first background pass reaches the server" wait_for 30 server_holds mizan.csv
first_pass=$SECONDS

# The page draws itself: more than the plain background colour in the window.
page_drawn() {
  import -window root "$out/window.png" 2>/dev/null &&
    [ "$(convert "$out/window.png" -format %k info:)" -gt 200 ]
}
check "the page renders (screenshot in $out/window.png)" wait_for 30 page_drawn

# Control-E: a pass now, well before the loop's next one 30 s after the first.
add_file banka.csv 'tarih;tutar\n01.02.2024;5\n'
check "Control-E" key ctrl+e
check "Control-E starts a pass that the server sees" wait_for $((first_pass + 25 - SECONDS)) server_holds banka.csv

# Control-W hides; a second start with --hidden leaves it hidden; a plain one shows it.
check "Control-W hides the window" key ctrl+w
check "the window is hidden" wait_for 10 hidden
timeout 30 "$bin" --hidden
check "a second start with --hidden ends with 0" test $? -eq 0
check "... and leaves the window hidden" hidden
timeout 30 "$bin" window --hidden
check "a second start with window --hidden ends with 0" test $? -eq 0
check "... and leaves the window hidden" hidden
timeout 30 "$bin"
check "a plain second start ends with 0" test $? -eq 0
check "... and shows the window" wait_for 10 shown
check "the first process still runs" alive

# The web panel is someone else's page: it gets no window.kavra, and a
# message that it posts itself is not answered. Its "panel" here is a
# page on 127.0.0.1 that tries both and reports back.
cat >"$tmp/panel.py" <<'PY'
import http.server, sys
PAGE = b"""<!doctype html><meta charset="utf-8"><title>panel</title><script>
let posted = "none";
try {
  window.webkit.messageHandlers.kavra.postMessage(
      {id: 1, method: "SetServer", params: JSON.stringify(["http://127.0.0.1:9"])});
  posted = "sent";
} catch (e) { posted = "refused"; }
fetch("/report?kavra=" + typeof window.kavra + "&posted=" + posted);
</script>"""
class Panel(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/report"):
            print(self.path, flush=True)
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.end_headers()
        self.wfile.write(PAGE if self.path == "/app" else b"")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Panel)
print("listening on http://127.0.0.1:%d" % server.server_port, flush=True)
server.serve_forever()
PY
python3 "$tmp/panel.py" >"$tmp/panel.out" 2>&1 &
panel_pid=$!
pids+=($!)
wait_for 20 grep -q 'listening on' "$tmp/panel.out"
panel=$(sed -n 's/^listening on //p' "$tmp/panel.out")
# The panel address follows the configured server.
python3 - "$config" "$panel" <<'PY'
import json, sys
path, server = sys.argv[1], sys.argv[2]
with open(path) as f:
    c = json.load(f)
c["server"] = server
with open(path, "w") as f:
    json.dump(c, f, indent=2)
PY
config_before=$(cat "$config")
check "Control-2 opens the panel" key ctrl+2
check "the panel page loads and reports" wait_for 20 grep -q '^/report' "$tmp/panel.out"
check "... without window.kavra" grep -q 'kavra=undefined' "$tmp/panel.out"
echo "     panel reported: $(grep '^/report' "$tmp/panel.out")"
# A call that got through would change the server within milliseconds.
config_kept() { [ "$(cat "$config")" = "$config_before" ]; }
config_changed() { ! config_kept; }
! wait_for 2 config_changed
check "... and its own message changes nothing" config_kept
check "Control-1 brings the page back" key ctrl+1
check "... which renders" wait_for 30 page_drawn

# One program menu "Kavra" (its items and the Edit menu beside it): F10
# opens it for the screenshot.
# The menu is a window of its own: one more mapped window while it is open.
mapped() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
mapped_before=$(mapped)
menu_open() { [ "$(mapped)" -gt "$mapped_before" ]; }
menu_closed() { [ "$(mapped)" -le "$mapped_before" ]; }
check "F10 opens the menu bar" key F10
wait_for 10 menu_open
sleep 0.3 # mapped is not yet painted: a moment for the screenshot
import -window root "$out/menu.png"
# A second Escape when the first left a menu open (one that opened late).
xdotool key Escape
wait_for 3 menu_closed || xdotool key Escape
wait_for 10 menu_closed

# Leaving a folder asks first, in the desktop's own dialog titled "Kavra"
# with Turkish buttons; Escape declines and nothing changes.
kavra_windows() { xdotool search --onlyvisible --name '^Kavra$' 2>/dev/null | wc -l; }
dialog_open() { [ "$(kavra_windows)" -gt "$windows_before" ]; }
dialog_closed() { [ "$(kavra_windows)" -eq "$windows_before" ]; }
config_before=$(cat "$config")
# Three Tabs from the top of a fresh page reach the card's "Bırak", sent in
# one go so that no redraw of the cards comes between them.
ask_leave() {
  local w
  key ctrl+1 && wait_for 30 page_drawn && sleep 1
  windows_before=$(kavra_windows)
  w=$(visible_window)
  [ -n "$w" ] || return 1
  xdotool windowfocus --sync "$w" && xdotool key --clearmodifiers Tab Tab Tab Return &&
    wait_for 20 dialog_open
}
check "the card's Bırak asks in a native dialog titled Kavra" ask_leave
sleep 0.5
import -window root "$out/dialog.png"
xdotool key Escape
check "... which Escape closes" wait_for 10 dialog_closed
check "... leaving the folder connected" config_kept

# The panel cannot load: a Turkish message page with a way back. Told apart
# by two pixels: the page's white top bar, the message's teal button.
pixel() {  # file x y
  convert "$1" -format "%[pixel:p{$2,$3}]" info: 2>/dev/null
}
message_page() {
  import -window root "$out/panel-unreachable.png" 2>/dev/null &&
    [ "$(pixel "$out/panel-unreachable.png" 330 285)" = "srgb(13,148,136)" ] &&
    [ "$(pixel "$out/panel-unreachable.png" 700 50)" != "srgb(255,255,255)" ]
}
folders_page() {
  import -window root "$out/back.png" 2>/dev/null &&
    [ "$(pixel "$out/back.png" 700 50)" = "srgb(255,255,255)" ]
}
kill "$panel_pid" 2>/dev/null
wait "$panel_pid" 2>/dev/null
check "Control-2 with the panel unreachable" key ctrl+2
check "... shows the message page (screenshot in $out/panel-unreachable.png)" wait_for 20 message_page
check "... the process goes on" alive
check "... and its first link" key Tab
key Return
check "... leads back to the folders" wait_for 30 folders_page

# Control-Q ends the program with status 0.
check "Control-Q" key ctrl+q
quit_done() { ! alive; }
check "the process ends after Control-Q" wait_for 20 quit_done
wait "$window_pid"
check "... with status 0" test $? -eq 0

# Started hidden: no window, yet the first pass runs at once.
add_file butce.csv 'gelir;gider\n'
"$bin" --hidden >>"$tmp/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
check "started with --hidden, a pass runs at once" wait_for 30 server_holds butce.csv
check "... and no window is shown" hidden
kill -TERM "$window_pid"
wait "$window_pid" 2>/dev/null

finish
