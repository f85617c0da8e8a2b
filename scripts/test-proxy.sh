#!/usr/bin/env bash
# The way to the server through proxies, all on 127.0.0.1: tinyproxy with
# Basic authentication carries the passes (its log shows them), a wrong
# password fails in plain Turkish naming the proxy, and neither that nor a
# proxy that is down ever sends anything directly; mitmproxy inspecting TLS
# with an authority of its own is refused until that authority is given
# with `proxy ca`, and then carries the pass. Last, the desktop's automatic
# proxy: a PAC file evaluated by a stand-in desktop portal names the proxy
# that a pass then goes to.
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
for tool in tinyproxy mitmdump; do
  command -v $tool >/dev/null || {
    echo "FAIL $tool is missing (scripts/install-deps.sh installs it)"
    echo "0 passed, 1 failed"
    exit 1
  }
done

tmp=$(mktemp -d)
chmod 755 "$tmp"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
unset http_proxy https_proxy all_proxy HTTPS_PROXY ALL_PROXY no_proxy NO_PROXY
config=$XDG_CONFIG_HOME/Kavra

finish() {
  if [ "$failed" -ne 0 ]; then
    for f in tinyproxy.log dev.err inspect.out front.out auth.out auth-wrong.err tinyproxy2.log portal.log portal.err pac.err; do
      echo "--- $f"
      tail -n 30 "$tmp/$f" 2>/dev/null | sed 's/^/  /'
    done
  fi
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
requests() { grep -c '/api/desktop/' "$tmp/dev.err"; }
uploads() { grep -c '^PUT /api/desktop/files 200' "$tmp/dev.err"; }
add_file() {  # folder, name
  mkdir -p "$tmp/$1"
  head -c 3000 /dev/urandom >"$tmp/$1/$2" && touch -d '-1 minute' "$tmp/$1/$2"
}
new_code() {
  curl -s --noproxy '*' -d "" "$server/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p'
}

# The development server.
mkdir -p "$tmp/data"
"$devserver" --port 0 --data "$tmp/data" >"$tmp/dev.out" 2>"$tmp/dev.err" &
pids+=($!)
wait_for 20 grep -q 'listening on' "$tmp/dev.out"
server=$(sed -n 's/^listening on //p' "$tmp/dev.out")
check "development server on 127.0.0.1" test -n "$server"

# tinyproxy with Basic authentication.
tp_port=$(free_port)
cat >"$tmp/tinyproxy.conf" <<CONF
Port $tp_port
Listen 127.0.0.1
Timeout 30
MaxClients 20
LogLevel Info
BasicAuth ali gizli-parola
Allow 127.0.0.1
CONF
if [ "$(id -u)" -eq 0 ]; then printf 'User nobody\nGroup nogroup\n' >>"$tmp/tinyproxy.conf"; fi
tinyproxy -d -c "$tmp/tinyproxy.conf" >"$tmp/tinyproxy.log" 2>&1 &
tp_pid=$!
pids+=($tp_pid)
check "tinyproxy starts" wait_for 30 grep -q 'Accepting connections' "$tmp/tinyproxy.log"

out=$(printf 'gizli-parola\n' | "$bin" proxy set "127.0.0.1:$tp_port" --user ali --password-stdin)
check "proxy set names the proxy and the user, never the password" \
  bash -c '[[ "$1" == *"http://127.0.0.1:'"$tp_port"'"*"ali"* && "$1" != *gizli* ]]' _ "$out"
check "the password is kept owner-only beside the configuration" \
  test "$(stat -c %a "$config/proxy-auth.json")" = 600
check "the preferences never hold the password" bash -c "! grep -q gizli '$config/preferences.json'"
show=$("$bin" proxy show)
check "proxy show tells the proxy in effect without the password" \
  bash -c '[[ "$1" == *"127.0.0.1:'"$tp_port"' (ayar)"* && "$1" != *gizli* ]]' _ "$show"

add_file Muhasebe mizan.bin
check "connect goes through the proxy" \
  "$bin" connect --server "$server" --code "$(new_code)" --folder "$tmp/Muhasebe"
check "a pass goes through the proxy" "$bin" once
check "the proxy's log shows the requests" \
  grep -q "Request.*$server/api/desktop/manifest" "$tmp/tinyproxy.log"
check "the file arrived" test "$(uploads)" -ge 1

# A wrong password: refused by the proxy, said plainly, nothing sent directly.
printf 'yanlis\n' | "$bin" proxy set "http://127.0.0.1:$tp_port" --user ali --password-stdin >/dev/null
add_file Muhasebe yeni.bin
before=$(requests)
"$bin" once 2>"$tmp/wrong.err"
check "the error names the proxy and says it refused the password" \
  grep -q "vekil sunucu (proxy) http://127.0.0.1:$tp_port (ayar) kullanıcı adını ya da parolayı kabul etmedi" "$tmp/wrong.err"
check "the error never holds a password" bash -c "! grep -q -e yanlis -e gizli '$tmp/wrong.err'"
check "nothing went directly to the server" test "$(requests)" = "$before"
"$bin" doctor >"$tmp/wrong.doctor"
check "doctor says the same of the refused password, and what to do" bash -c \
  "grep -q '(ayar) kullanıcı adını ya da parolayı kabul etmedi: istek sunucuya ulaşmadı' '$tmp/wrong.doctor' &&
   grep -q 'kavra-desktop proxy set ADRES --user AD --password-stdin' '$tmp/wrong.doctor'"

# The proxy down: no direct connection either.
kill "$tp_pid"
wait "$tp_pid" 2>/dev/null
before=$(requests)
"$bin" once 2>"$tmp/down.err"
check "a proxy that is down fails the pass, naming it" \
  grep -q "vekil sunucuya (proxy) bağlanılamadı: http://127.0.0.1:$tp_port (ayar)" "$tmp/down.err"
check "nothing went directly to the server" test "$(requests)" = "$before"
"$bin" doctor >"$tmp/down.doctor"
check "doctor says the same of the proxy that is down" \
  grep -q "\[hata\] .*: vekil sunucuya (proxy) bağlanılamadı: http://127.0.0.1:$tp_port (ayar)" "$tmp/down.doctor"

# A TLS-inspecting proxy: mitmproxy as the server's TLS front (an authority
# of its own) and a second one inspecting the tunnel with another authority.
front_port=$(free_port)
inspect_port=$(free_port)
timeout 300 mitmdump --mode "reverse:$server" --listen-host 127.0.0.1 -p "$front_port" \
  --set confdir="$tmp/front" >"$tmp/front.out" 2>&1 &
pids+=($!)
timeout 300 mitmdump --listen-host 127.0.0.1 -p "$inspect_port" --set confdir="$tmp/inspect" \
  --set ssl_insecure=true --set flow_detail=1 >"$tmp/inspect.out" 2>&1 &
pids+=($!)
check "mitmproxy starts" wait_for 90 bash -c \
  "grep -q 'listening' '$tmp/front.out' && grep -q 'listening' '$tmp/inspect.out'"
tls=https://127.0.0.1:$front_port

"$bin" proxy set "http://127.0.0.1:$inspect_port" >/dev/null
mkdir -p "$tmp/Banka"
add_file Banka ekstre.bin
"$bin" connect --server "$tls" --code "$(new_code)" --folder "$tmp/Banka" 2>"$tmp/untrusted.err"
rc=$?
check "without the authority the inspecting proxy is refused" test "$rc" -ne 0
check "the refusal is a certificate error naming the proxy" \
  grep -q "sertifikası doğrulanamadı.*vekil sunucu: http://127.0.0.1:$inspect_port (ayar)" "$tmp/untrusted.err"

cp "$tmp/inspect/mitmproxy-ca-cert.pem" "$tmp/office-ca.pem"
check "proxy ca takes the authority" "$bin" proxy ca "$tmp/office-ca.pem"
check "with the authority the pass goes through the inspecting proxy" \
  "$bin" connect --server "$tls" --code "$(new_code)" --folder "$tmp/Banka"
before=$(uploads)
check "a pass goes through the inspecting proxy" "$bin" once
check "the folder behind the inspecting proxy syncs" test "$(uploads)" -gt "$before"
check "the inspecting proxy saw the requests" grep -q "/api/desktop/manifest" "$tmp/inspect.out"

# A proxy that asks for credentials and then never answers the request that
# carries them on the same connection (mitmproxy with Basic authentication,
# tunnelling TLS), on a configuration of its own whose every request is
# tunnelled: each process sends it Basic at once after a while, and goes
# through; a wrong password there is said as such, never as a time-out.
auth_port=$(free_port)
timeout 300 mitmdump --listen-host 127.0.0.1 -p "$auth_port" --set confdir="$tmp/inspect" \
  --set ssl_insecure=true --set flow_detail=1 --proxyauth ali:gizli-parola >"$tmp/auth.out" 2>&1 &
pids+=($!)
check "mitmproxy with Basic authentication starts" wait_for 90 grep -q 'listening' "$tmp/auth.out"
authconf=(--config "$tmp/authconf/desktop.json")
mkdir -p "$tmp/Kasa"
add_file Kasa fis.bin
"$bin" proxy ca "$tmp/office-ca.pem" "${authconf[@]}" >/dev/null
printf 'gizli-parola\n' |
  "$bin" proxy set "http://127.0.0.1:$auth_port" --user ali --password-stdin "${authconf[@]}" >/dev/null
check "a proxy silent after its 407 is sent Basic and carries connect" \
  "$bin" connect --server "$tls" --code "$(new_code)" --folder "$tmp/Kasa" "${authconf[@]}"
before=$(uploads)
check "... and a pass" "$bin" once "${authconf[@]}"
check "... the file arrived through it" test "$(uploads)" -gt "$before"
check "... which saw the requests" grep -q "/api/desktop/manifest" "$tmp/auth.out"
printf 'yanlis\n' |
  "$bin" proxy set "http://127.0.0.1:$auth_port" --user ali --password-stdin "${authconf[@]}" >/dev/null
add_file Kasa ikinci.bin
"$bin" once "${authconf[@]}" 2>"$tmp/auth-wrong.err"
check "... a wrong password there is said as such" \
  grep -q "kullanıcı adını ya da parolayı kabul etmedi" "$tmp/auth-wrong.err"
check "... never as a time-out" bash -c "! grep -q 'zamanında yanıt vermedi' '$tmp/auth-wrong.err'"
"$bin" proxy set "http://127.0.0.1:$inspect_port" "${authconf[@]}" >/dev/null
check "another address drops the credentials" test ! -e "$tmp/authconf/proxy-auth.json"

# The desktop's automatic proxy (PAC): a stand-in desktop portal on a private
# session bus fetches a PAC file served on 127.0.0.1 and evaluates it with
# node. Its proxy is a tinyproxy that refuses the (reserved, never resolved)
# server name by its filter, before any name lookup: the request reaching it
# is the proof, and nothing leaves the machine.
mkdir -p "$tmp/pac" "$tmp/pacconf" "$tmp/Pac"
pac_port=$(free_port)
tp2_port=$(free_port)
cat >"$tmp/pac/proxy.pac" <<PAC
function FindProxyForURL(url, host) {
  if (isPlainHostName(host) || shExpMatch(host, "127.*") || host == "localhost") return "DIRECT";
  if (dnsDomainIs(host, ".invalid")) return "PROXY 127.0.0.1:$tp2_port; DIRECT";
  return "DIRECT";
}
PAC
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$tmp/pac" "$pac_port" \
  >"$tmp/pac.out" 2>&1 &
pids+=($!)
printf 'kavra\\.invalid\n' >"$tmp/filter"
cat >"$tmp/tinyproxy2.conf" <<CONF
Port $tp2_port
Listen 127.0.0.1
Timeout 30
MaxClients 20
LogLevel Info
Allow 127.0.0.1
Filter "$tmp/filter"
FilterType ere
CONF
if [ "$(id -u)" -eq 0 ]; then printf 'User nobody\nGroup nogroup\n' >>"$tmp/tinyproxy2.conf"; fi
tinyproxy -d -c "$tmp/tinyproxy2.conf" >"$tmp/tinyproxy2.log" 2>&1 &
pids+=($!)
dbus-daemon --session --nofork --print-address >"$tmp/session.address" 2>/dev/null &
pids+=($!)
wait_for 20 test -s "$tmp/session.address"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$tmp/session.address") \
  /usr/bin/python3 "$root/scripts/fake-proxy-portal.py" "http://127.0.0.1:$pac_port/proxy.pac" \
  "$tmp/portal.log" 2>"$tmp/portal.err" &
pids+=($!)
check "the stand-in portal and the PAC's proxy start" wait_for 30 bash -c \
  "grep -qs ready '$tmp/portal.log' && grep -qs 'Accepting connections' '$tmp/tinyproxy2.log'"
# A folder on a server that only the PAC's proxy is asked for.
/usr/bin/python3 - "$config/desktop.json" "$tmp/pacconf/desktop.json" "$tmp/Pac" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
f = dict(c["folders"][0], server="https://kavra.invalid", path=sys.argv[3], name="Pac")
json.dump(dict(c, server="https://kavra.invalid", folders=[f]), open(sys.argv[2], "w"))
PY
add_file Pac fatura.bin
pac_env() { DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$tmp/session.address") "$@"; }
show=$(pac_env "$bin" proxy show --config "$tmp/pacconf/desktop.json")
check "proxy show names the PAC's proxy as the desktop's setting" \
  bash -c '[[ "$1" == *"https://kavra.invalid: http://127.0.0.1:'"$tp2_port"' (masaüstü ayarı)"* ]]' _ "$show"
check "the portal fetched the PAC file over 127.0.0.1" grep -q 'GET /proxy.pac' "$tmp/pac.out"
check "... and evaluated it" grep -q "PROXY 127.0.0.1:$tp2_port; DIRECT" "$tmp/portal.log"
pac_env "$bin" once --config "$tmp/pacconf/desktop.json" 2>"$tmp/pac.err"
check "the pass went to the proxy the PAC named" grep -q 'kavra.invalid' "$tmp/tinyproxy2.log"
check "... its failure names that proxy and where it came from" \
  grep -q "127.0.0.1:$tp2_port (masaüstü ayarı)" "$tmp/pac.err"
"$bin" proxy system >/dev/null
add_file Muhasebe dogrudan.bin
before=$(requests)
pac_env "$bin" once >/dev/null 2>&1
check "a loopback server is reached directly under the desktop's setting" \
  test "$(requests)" -gt "$before"
check "... never through the PAC's proxy" bash -c "! grep -q '${server#http://}' '$tmp/tinyproxy2.log'"

finish
