#!/usr/bin/env bash
# The system service: its unit checked by systemd-analyze (verify, and the
# exposure rating of `security`, which must stay at 2.0 or lower), and the
# program run with the unit's restrictions made by hand (no systemd runs
# here): as an unprivileged user holding CAP_DAC_READ_SEARCH alone, with
# the folder mounted read-only, a pass sends a folder that belongs to another
# user and no write into that folder succeeds. `--system` sets the service's
# configuration up as the service's user. Needs root for the last parts;
# without it they are left out.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRA_BUILD_DIR:-$root/build/test}
. "$root/scripts/checks.sh"
tmp=$(mktemp -d)
chmod 755 "$tmp"

bin=$build/services/desktop/kavra-desktop
devserver=$build/services/desktop/tools/kavra-devserver
unit_in=$root/services/desktop/packaging/kavra-desktop-system.service.in
if [ ! -x "$bin" ] || [ ! -x "$devserver" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
    cmake --build "$build" --target kavra-desktop kavra-devserver >/dev/null || {
    echo "0 passed, 1 failed"
    exit 1
  }
fi

# The unit as installed, the program at the path of this build.
unit=$tmp/kavra-desktop.service
sed "s|@CMAKE_INSTALL_FULL_BINDIR@/kavra-desktop|$bin|" "$unit_in" >"$unit"
if command -v systemd-analyze >/dev/null; then
  check "systemd-analyze verify accepts the system unit" systemd-analyze verify --man=no "$unit"
  systemd-analyze security --offline=true "$unit" >"$tmp/security" 2>&1
  level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$tmp/security")
  echo "     exposure level: ${level:-unknown}"
  check "systemd-analyze security rates the unit 2.0 or lower" \
    python3 -c "import sys; sys.exit(0 if '$level' and float('$level') <= 2.0 else 1)"
else
  echo "     systemd-analyze is missing: the unit checks are left out"
fi

if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! unshare -m true 2>/dev/null; then
  echo "     not root, or no setpriv or mount namespace: the restrictions are left out"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
fi

mkdir -p "$tmp/data"
"$devserver" --port 0 --data "$tmp/data" >"$tmp/devserver.out" 2>&1 &
pids+=($!)
wait_for 20 grep -qs '^listening on ' "$tmp/devserver.out"
url=$(sed -n 's/^listening on //p' "$tmp/devserver.out")
code() { curl -sS --data '' "$url/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p'; }

# A client's folder that belongs to another user, closed to everyone else.
folder=$tmp/Musteri
mkdir -p "$folder/Banka"
echo "hesap;borc" >"$folder/mizan.csv"
echo "ekstre" >"$folder/Banka/ocak.txt"
touch -d '2024-01-01' "$folder/mizan.csv" "$folder/Banka/ocak.txt"
chown -R 4321:4321 "$folder"
chmod -R go-rwx "$folder"

# --system: the service's configuration, written as its user (nobody here).
state=$tmp/state
export KAVRA_DESKTOP_STATE_DIRECTORY=$state KAVRA_DESKTOP_SERVICE_USER=nobody
"$bin" --system connect --server "$url" --code "$(code)" --folder "$folder" >"$tmp/connect.out" 2>&1
check "--system connect pairs a folder it may only read" grep -q 'bağlandı' "$tmp/connect.out"
check "--system keeps the configuration the service's, owner-only" \
  test "$(stat -c '%U %a' "$state/desktop.json")" = "nobody 600"
check "--system status lists it" sh -c "'$bin' --system status | grep -q '$folder'"
unset KAVRA_DESKTOP_STATE_DIRECTORY KAVRA_DESKTOP_SERVICE_USER

# The service's restrictions by hand: its user, the one capability, no new
# privileges, and the folder read-only.
restricted() {
  unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift &&
    exec setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all,+dac_read_search \
      --ambient-caps=-all,+dac_read_search --bounding-set=-all,+dac_read_search --no-new-privs "$@"' \
    sh "$folder" "$@"
}
restricted "$bin" once --config "$state/desktop.json" >"$tmp/once.out" 2>&1
check "a restricted pass ends well" grep -q '2 dosya istendi, 2 gönderildi' "$tmp/once.out"
check "the server holds the folder's files" grep -rqs ekstre "$tmp/data"
write_fails() {
  ! restricted touch "$folder/yeni" 2>/dev/null &&
    ! restricted sh -c "echo x >>'$folder/mizan.csv'" 2>/dev/null &&
    ! restricted rm -f "$folder/Banka/ocak.txt" 2>/dev/null
}
check "no write into the folder succeeds" write_fails
check "the folder is as it was" test "$(find "$folder" | wc -l)" = 4

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
