#!/usr/bin/env bash
# The upload cap against the development server on 127.0.0.1: a 20 MB file
# under a 2 MB/s cap must take 10 s ± 15 % (one `once` pass, scan included).
#
#   bash bench/rate-limit.sh [BUILD_DIR]     (default build/test)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
bin=$build/services/desktop/kavra-desktop
devserver=$build/services/desktop/tools/kavra-devserver
work=$(mktemp -d)
trap 'kill $dev 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$work/data" "$work/folder"

"$devserver" --port 0 --data "$work/data" >"$work/devserver.out" 2>&1 &
dev=$!
for _ in $(seq 1 300); do grep -q 'listening on' "$work/devserver.out" && break; sleep 0.1; done
server=$(sed -n 's/^listening on //p' "$work/devserver.out")
head -c 20000000 /dev/urandom >"$work/folder/big.bin"
touch -d '-1 minute' "$work/folder/big.bin"
code=$(curl -s -d "" "$server/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
"$bin" connect --server "$server" --code "$code" --folder "$work/folder" >/dev/null
"$bin" limit --upload 2MB/s >/dev/null
start=$EPOCHREALTIME
"$bin" once 2>"$work/once.err"
end=$EPOCHREALTIME
grep -q '1 gönderildi' "$work/once.err" || { cat "$work/once.err"; exit 1; }
/usr/bin/python3 - "$start" "$end" <<'PY'
import sys
took = float(sys.argv[2]) - float(sys.argv[1])
met = 8.5 <= took <= 11.5
print(f"| 20 MB upload under a 2 MB/s cap | {took:.2f} s | goal 10 s ± 15 % | {'yes' if met else '**no**'} |")
sys.exit(0 if met else 1)
PY
