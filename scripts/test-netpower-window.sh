#!/usr/bin/env bash
# The window while NetworkManager (a stand-in on a private system bus) says
# there is no network: the tray shows the hold, no pass reaches the server
# and nothing is notified; when the network returns the first sync comes at
# once (the window's own timer is 30 s) and is notified, and the tray leaves
# the hold.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRA_BUILD_DIR:-$root/build/test}

. "$root/scripts/checks.sh"
window_session "$0" "$@"
window_env

bin=$build/services/desktop/kavra-desktop
devserver=$build/services/desktop/tools/kavra-devserver
desk="/usr/bin/python3 $root/scripts/fake-desktop-bus.py"
fake="/usr/bin/python3 $root/scripts/fake-system-bus.py"

finish() {
  if [ "$failed" -ne 0 ]; then
    for f in desk.log system.log window.log dev.err; do
      echo "--- $f"
      tail -n 30 "$tmp/$f" 2>/dev/null | sed 's/^/  /'
    done
  fi
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# The tray host and notifications on the session bus.
$desk serve "$tmp/desk.log" 2>"$tmp/desk.err" &
pids+=($!)
wait_for 20 grep -qs '"ready"' "$tmp/desk.log"

# NetworkManager and logind on a private system bus: disconnected.
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=$tmp/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$tmp/bus.conf" --nofork --print-address >"$tmp/bus.address" 2>/dev/null &
pids+=($!)
wait_for 20 test -s "$tmp/bus.address"
export DBUS_SYSTEM_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$tmp/bus.address")
$fake serve "$tmp/system.log" 20 2>"$tmp/system.err" &
pids+=($!)
check "the stand-ins are on the private system bus" wait_for 20 grep -qs '"ready"' "$tmp/system.log"

mkdir -p "$tmp/data" "$tmp/Muhasebe"
"$devserver" --port 0 --data "$tmp/data" >"$tmp/dev.out" 2>"$tmp/dev.err" &
pids+=($!)
wait_for 20 grep -q 'listening on' "$tmp/dev.out"
server=$(sed -n 's/^listening on //p' "$tmp/dev.out")
head -c 3000 /dev/urandom >"$tmp/Muhasebe/mizan.bin" && touch -d '-1 minute' "$tmp/Muhasebe/mizan.bin"
code=$(curl -s -d "" "$server/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
check "connect a folder" sh -c "'$bin' connect --server '$server' --code '$code' --folder '$tmp/Muhasebe' >/dev/null"
manifests() { grep -c 'POST /api/desktop/manifest' "$tmp/dev.err"; }
icons() { sed -n 's/.*"event": "icon", "name": "kavra-desktop-\([a-z]*\)".*/\1/p' "$tmp/desk.log" | tr '\n' ' '; }
icon_is() { [ "$(icons | awk '{print $NF}')" = "$1" ]; }
notices() { grep -c '"event": "notify"' "$tmp/desk.log"; }

"$bin" --hidden >"$tmp/window.log" 2>&1 &
pids+=($!)
check "the tray item registers" wait_for 30 grep -q '"event": "registered"' "$tmp/desk.log"
check "offline: the tray shows the hold (the paused look)" wait_for 10 icon_is paused
check "... the log says it" wait_for 10 grep -q 'çevrimdışı' "$tmp/window.log"
# The look that decided on the hold is behind us (the icon and the line come
# from it); the next is the window's timer, 30 s away. A pass let through
# would have reached the server within the second after it.
sleep 1
check "... no pass reached the server" test "$(manifests)" -eq 0
check "... nothing was notified" test "$(notices)" -eq 0
check "... the preferences hold no pause" sh -c "! grep -qs '\"paused\": true' '$XDG_CONFIG_HOME/Kavra/preferences.json'"

$fake state 70
check "online again: the first sync is notified at once (5 s allowed)" \
  wait_for 5 grep -q '"Muhasebe\\" eşitlendi' "$tmp/desk.log"
check "... and the tray leaves the hold" wait_for 10 icon_is idle
echo "     icons: $(icons)"
check "Çıkış in the tray menu ends the program" $desk click-tray "Çıkış"

finish
