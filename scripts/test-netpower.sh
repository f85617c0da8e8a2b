#!/usr/bin/env bash
# The network and the machine's sleep, with stand-ins for NetworkManager and
# logind on a private system bus, the real program and the development
# server on 127.0.0.1:
#  - offline: `run` starts no pass, fails nothing and says so once, over ten
#    intervals (300 ms each here: ten of the default 30 s would cost too long);
#  - back online, and awake after a sleep: a pass at once, not at the next
#    timer (the interval is ten minutes there);
#  - pause_on_metered: no pass on a metered connection, one at once off it;
#  - a sleep delay lock is held only while a chunk is in flight, none is
#    taken once a sleep is announced, none is left when the upload ends;
#  - without any system bus a pass runs as it always did, and the piped
#    `status` is the same byte for byte whatever the network says.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRA_BUILD_DIR:-$root/build/test}
. "$root/scripts/checks.sh"

bin=$build/services/desktop/kavra-desktop
devserver=$build/services/desktop/tools/kavra-devserver
if [ ! -x "$bin" ] || [ ! -x "$devserver" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
    cmake --build "$build" --target kavra-desktop kavra-devserver || {
    echo "0 passed, 1 failed"
    exit 1
  }
fi
py=/usr/bin/python3
fake="$py $root/scripts/fake-system-bus.py"

tmp=$(mktemp -d)
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
unset http_proxy https_proxy all_proxy HTTPS_PROXY ALL_PROXY no_proxy NO_PROXY

finish() {
  if [ "$failed" -ne 0 ]; then
    for f in bus.log run-a.log run-b.log dev.err; do
      echo "--- $f"
      tail -n 40 "$tmp/$f" 2>/dev/null | sed 's/^/  /'
    done
  fi
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# The private system bus and the stand-ins, NetworkManager saying "disconnected".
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
dbus-daemon --config-file="$tmp/bus.conf" --nofork --print-address >"$tmp/bus.address" 2>"$tmp/bus.err" &
pids+=($!)
wait_for 20 test -s "$tmp/bus.address"
export DBUS_SYSTEM_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$tmp/bus.address")
$fake serve "$tmp/bus.log" 20 2>"$tmp/fake.err" &
pids+=($!)
check "the stand-ins are on the private system bus" wait_for 20 grep -qs '"ready"' "$tmp/bus.log"

mkdir -p "$tmp/data"
"$devserver" --port 0 --data "$tmp/data" --chunk-bytes 200000 >"$tmp/dev.out" 2>"$tmp/dev.err" &
pids+=($!)
wait_for 20 grep -q 'listening on' "$tmp/dev.out"
server=$(sed -n 's/^listening on //p' "$tmp/dev.out")
check "development server on 127.0.0.1" test -n "$server"

quiet() { "$@" >/dev/null; }
add_file() {  # name, bytes
  head -c "$2" /dev/urandom >"$tmp/Muhasebe/$1" && touch -d '-1 minute' "$tmp/Muhasebe/$1"
}
mkdir -p "$tmp/Muhasebe"
add_file mizan.bin 3000
code=$(curl -s -d "" "$server/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
check "connect (pairing is no pass: it goes on regardless)" \
  quiet "$bin" connect --server "$server" --code "$code" --folder "$tmp/Muhasebe"
manifests() { grep -c 'POST /api/desktop/manifest' "$tmp/dev.err"; }
puts() { grep -c 'PUT /api/desktop/files' "$tmp/dev.err"; }
holds() { curl -s "$server/dev/files?folder_id=$(folder_id)" | grep -q "\"path\":\"$1\""; }
folder_id() {
  $py -c 'import json,sys; print(json.load(open(sys.argv[1]))["folders"][0]["id"])' \
    "$XDG_CONFIG_HOME/Kavra/desktop.json"
}

# Offline: ten intervals of `run`, no pass. What is checked is that nothing
# happens, so the wait is the ten intervals themselves; at 300 ms each the
# loop looks ten times in about three seconds, as it would in five minutes.
"$bin" status >"$tmp/status-offline.txt"
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$tmp/none "$bin" status >"$tmp/status-nobus.txt"
check "piped status is the same offline as without any bus" \
  cmp "$tmp/status-offline.txt" "$tmp/status-nobus.txt"
tty_status=$($py -c 'import pty,sys; pty.spawn(sys.argv[1:])' "$bin" status 2>&1)
check "status on a terminal says Çevrimdışı" grep -q "Çevrimdışı" <<<"$tty_status"
before=$(manifests)
"$bin" run --interval 300ms >"$tmp/run-a.out" 2>"$tmp/run-a.log" &
run_a=$!
pids+=($run_a)
wait_for 20 grep -q 'çevrimdışı' "$tmp/run-a.log"
sleep 3.1
check "offline over ten intervals: no request reached the server" test "$(manifests)" = "$before"
check "... the run loop said so once" test "$(grep -c 'çevrimdışı' "$tmp/run-a.log")" -eq 1
check "... and logged nothing of the folder (no failure)" bash -c "! grep -q Muhasebe '$tmp/run-a.log'"
check "... and counted none (no last error)" bash -c "! '$bin' status --details | grep -q 'Son hata'"
kill "$run_a"
wait "$run_a" 2>/dev/null

# Back online: the pass comes at once, not after the ten-minute timer.
"$bin" run --interval 10m >"$tmp/run-b.out" 2>"$tmp/run-b.log" &
run_b=$!
pids+=($run_b)
# Its first look, offline, is said in the log; that look decided on no pass.
check "still offline: the first look says so" wait_for 20 grep -q 'çevrimdışı' "$tmp/run-b.log"
check "... and makes no pass" test "$(manifests)" = "$before"
$fake state 70
start=$SECONDS
check "online again: a pass within 2 s (3 s allowed)" wait_for 3 holds mizan.bin
echo "     (the file arrived after about $((SECONDS - start)) s)"
check "... said in the log" wait_for 2 grep -q 'ağ bağlantısı geldi' "$tmp/run-b.log"

# Metered, with pause_on_metered on: no pass even on waking; off it: at once.
check "limit --metered on" quiet "$bin" limit --metered on
check "... kept in the preferences" grep -q '"pause_on_metered": true' "$XDG_CONFIG_HOME/Kavra/preferences.json"
$fake metered 1
check "metered: the pause is said" wait_for 3 grep -q 'ölçülü' "$tmp/run-b.log"
add_file metered.bin 3000
before=$(manifests)
$fake sleep false
# Nothing to wait for: a wake that is held leaves no trace. A wake that is
# not held starts its pass well within a second (the wake below), so one
# second shows a pass that should not have started.
sleep 1
check "metered: no pass, not even after a wake" test "$(manifests)" = "$before"
$fake metered 2
check "unmetered: a pass at once (3 s allowed)" wait_for 3 holds metered.bin

# Sleep during an upload: 4 MB in 200 kB chunks at 400 kB/s, ten seconds'
# worth, so that the sleep comes with chunks still to send however slowly
# the steps before it went; once the sleep is checked the cap goes.
"$bin" limit --upload 400KB/s >/dev/null
add_file big.bin 4000000
locks() { grep -c '"event": "inhibit"' "$tmp/bus.log"; }
released() { grep -c '"event": "released"' "$tmp/bus.log"; }
outstanding() { echo $(($(locks) - $(released))); }
outstanding_is() { [ "$(outstanding)" -eq "$1" ]; }
puts_above() { [ "$(puts)" -gt "$1" ]; }
before_puts=$(puts)
$fake sleep false  # a wake: a pass at once
check "waking starts a pass at once (3 s allowed)" wait_for 3 puts_above "$before_puts"
check "a delay lock is held while a chunk is in flight" wait_for 3 outstanding_is 1
check "... asked as a sleep delay" \
  grep -q '"event": "inhibit".*"what": "sleep".*"mode": "delay"' "$tmp/bus.log"
$fake sleep true
check "a sleep announced: the lock goes with the chunk under way (within 2 s)" \
  wait_for 2 outstanding_is 0
taken=$(locks)
puts_then=$(puts)
# Two more chunks: the second was started wholly after the announcement.
check "... chunks go on" wait_for 10 puts_above $((puts_then + 1))
check "... with no new lock while the sleep is under way" test "$(locks)" = "$taken"
"$bin" limit --upload 0 >/dev/null
$fake sleep false
check "the upload finishes" wait_for 30 holds big.bin
check "every lock is released" wait_for 5 outstanding_is 0
check "one lock per chunk at most" test "$(locks)" -le "$(puts)"
# A chunk takes half a second at most here, the whole upload several: a
# lock that outlived its chunk would show as seconds.
check "each lock lasted about one chunk (under 2 s)" $py - "$tmp/bus.log" <<'PY'
import json, sys
ev = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
taken = {e["id"]: e["t"] for e in ev if e["event"] == "inhibit"}
gone = {e["id"]: e["t"] for e in ev if e["event"] == "released"}
sys.exit(0 if taken and all(i in gone and gone[i] - t < 2.0 for i, t in taken.items()) else 1)
PY
kill "$run_b"
wait "$run_b" 2>/dev/null

# No system bus at all: a pass as always.
add_file nobus.bin 3000
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$tmp/none "$bin" run --interval 10m >"$tmp/run-c.out" 2>"$tmp/run-c.log" &
run_c=$!
pids+=($run_c)
check "without a system bus a pass runs" wait_for 10 holds nobus.bin
kill "$run_c"
wait "$run_c" 2>/dev/null

finish
