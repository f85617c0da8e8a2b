#!/usr/bin/env bash
# The window's presence outside the window, under Xvfb with its own D-Bus
# session: a fake tray host (StatusNotifierWatcher) and a fake notification
# service of our own see the tray item register and change its icon through
# a pass, a pause from its menu, a revocation and three failed passes, and
# receive exactly the expected notifications, once each. Clicking one shows
# the window; "Çıkış" in the tray menu ends the program with 0.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRA_BUILD_DIR:-$root/build/test}

. "$root/scripts/checks.sh"
window_session "$0" "$@"
window_env

bin=$build/services/desktop/kavra-desktop
devserver=$build/services/desktop/tools/kavra-devserver
bus="/usr/bin/python3 $root/scripts/fake-desktop-bus.py"

finish() {
  echo "what the fake desktop saw:"
  sed 's/^/  /' "$tmp/bus.log" 2>/dev/null
  echo "log of the window process:"
  sed 's/^/  /' "$tmp/window.log" 2>/dev/null
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# The fake tray host and notification service.
$bus serve "$tmp/bus.log" 2>"$tmp/bus.err" &
pids+=($!)
wait_for 20 grep -qs '"ready"' "$tmp/bus.log"

# Two development servers: the second is stopped later so that its folder fails.
start_server() {  # name
  mkdir -p "$tmp/$1-data"
  "$devserver" --port 0 --data "$tmp/$1-data" >"$tmp/$1.out" 2>&1 &
  pids+=($!)
  eval "${1}_pid=$!"
  wait_for 20 grep -q 'listening on' "$tmp/$1.out"
}
start_server a
start_server b
server_a=$(sed -n 's/^listening on //p' "$tmp/a.out")
server_b=$(sed -n 's/^listening on //p' "$tmp/b.out")
check "development servers listen on 127.0.0.1" test -n "$server_a" -a -n "$server_b"

connect() {  # server, folder
  mkdir -p "$tmp/$2"
  local code
  code=$(curl -s -d "" "$1/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
  "$bin" connect --server "$1" --code "$code" --folder "$tmp/$2" >/dev/null
}
add_file() {  # folder, name, size in bytes
  mkdir -p "$tmp/$1"
  head -c "$3" /dev/urandom >"$tmp/$1/$2" && touch -d '-1 minute' "$tmp/$1/$2"
}
add_file Muhasebe mizan.bin 1500000
add_file Banka ekstre.csv 100
check "connect two folders" connect "$server_a" Muhasebe
check "... the second on its own server" connect "$server_b" Banka
config=$XDG_CONFIG_HOME/Kavra/desktop.json
id_of() { /usr/bin/python3 -c 'import json,sys; print([f["id"] for f in json.load(open(sys.argv[1]))["folders"] if f["name"] == sys.argv[2]][0])' "$config" "$1"; }
id_a=$(id_of Muhasebe)
id_b=$(id_of Banka)
# The first pass takes a while: the tray shows it.
"$bin" limit --upload 500KB/s >/dev/null

icons() { sed -n 's/.*"event": "icon", "name": "kavra-desktop-\([a-z]*\)".*/\1/p' "$tmp/bus.log" | tr '\n' ' '; }
icon_now() { icons | awk '{print $NF}'; }
icon_is() { [ "$(icon_now)" = "$1" ]; }
notices() { grep -c '"event": "notify"' "$tmp/bus.log"; }
notified() {  # title: exactly one notification with it
  /usr/bin/python3 - "$tmp/bus.log" "$1" <<'PY'
import json, sys
events = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
sys.exit(0 if sum(e.get("summary") == sys.argv[2] for e in events) == 1 else 1)
PY
}
holds() {  # server, folder id, path
  curl -s "$1/dev/files?folder_id=$2" | grep -q "\"path\":\"$3\""
}

"$bin" --hidden >"$tmp/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
check "the tray item registers with the watcher" wait_for 30 grep -q '"event": "registered"' "$tmp/bus.log"
check "the first pass shows as syncing" wait_for 30 icon_is syncing
check "... then idle" wait_for 30 icon_is idle
# (A command of its own: wait_for runs it again each time it looks.)
notices_are() { [ "$(notices)" -eq "$1" ]; }
check "both first syncs are notified" wait_for 10 notices_are 2
check "... for Muhasebe" notified '"Muhasebe" eşitlendi'
check "... for Banka" notified '"Banka" eşitlendi'
check "the server holds the large file" holds "$server_a" "$id_a" mizan.bin
"$bin" limit --upload 0 >/dev/null

# Pause for an hour from the tray: no pass starts, not even "Şimdi eşitle".
check "the tray menu offers a pause" $bus click-tray "1 saat duraklat"
check "the icon shows the pause" wait_for 10 icon_is paused
check "the preferences file holds it" grep -q '"paused": true' "$XDG_CONFIG_HOME/Kavra/preferences.json"
menu_has() { $bus menu | grep -x "$1" >/dev/null; }
check "the tray menu now offers resuming" wait_for 5 menu_has "Sürdür"
add_file Muhasebe banka.csv 200
# The pass the click starts finds the pause and says so in the log (once per
# pause: when a timer's pass said it first, the wait ends at its bound).
pause_lines() { grep -c 'duraklatıldı' "$tmp/window.log"; }
said_before=$(pause_lines)
pause_said() { [ "$(pause_lines)" -gt "$said_before" ]; }
$bus click-tray "Şimdi eşitle"
wait_for 5 pause_said
check "no pass while paused" sh -c "! curl -s '$server_a/dev/files?folder_id=$id_a' | grep -q banka.csv"
check "resume from the tray" $bus click-tray "Sürdür"
check "... starts a pass at once" wait_for 10 holds "$server_a" "$id_a" banka.csv
check "... and the icon leaves the pause" wait_for 10 icon_is idle

# The panel revokes the first folder: one notification, attention in the tray.
curl -s -d "" "$server_a/dev/revoke?folder_id=$id_a" >/dev/null
$bus click-tray "Şimdi eşitle"
check "a revocation is notified" wait_for 20 notified '"Muhasebe" bağlantısı kaldırıldı'
check "... and the icon asks for attention" wait_for 10 icon_is attention

# The second folder's server goes away: three failed passes, one notification.
kill "$b_pid" 2>/dev/null
wait "$b_pid" 2>/dev/null
add_file Banka fatura.xml 50  # a change, so that each pass calls the server
failures() { grep -c 'Banka: ' "$tmp/window.log"; }
failed_again() { [ "$(failures)" -gt "$before" ]; }
for n in 1 2 3 4; do
  before=$(failures)
  $bus click-tray "Şimdi eşitle"
  wait_for 20 failed_again
done
check "three failed passes are notified" wait_for 10 notified '"Banka" eşitlenemiyor'
# A second notice would come from the same pass's result, at once; one
# second shows it.
sleep 1
check "exactly four notifications, each once" test "$(notices)" -eq 4
echo "     icons: $(icons)"

# Clicking a notification shows the window.
visible() { [ -n "$(xdotool search --onlyvisible --name '^Kavra$' 2>/dev/null | head -n 1)" ]; }
check "the window is hidden so far" sh -c '! xdotool search --onlyvisible --name "^Kavra$" >/dev/null 2>&1'
last=$(grep '"event": "notify"' "$tmp/bus.log" | tail -n 1 | sed -n 's/.*"id": \([0-9]*\),.*/\1/p')
$bus click-notice "$last"
check "clicking a notification shows the window" wait_for 10 visible

check "Çıkış in the tray menu" $bus click-tray "Çıkış"
quit_done() { ! kill -0 "$window_pid" 2>/dev/null; }
check "... ends the program" wait_for 20 quit_done
wait "$window_pid"
check "... with status 0" test $? -eq 0
check "nothing unexpected logged by the desktop libraries" sh -c "! grep -E 'WARNING|CRITICAL' '$tmp/window.log'"

finish
