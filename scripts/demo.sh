#!/usr/bin/env bash
# The main job, end to end on loopback: build, start the development server,
# connect a sample accounting folder with a code from it, run one sync pass,
# print the status, and show that the server holds byte-identical files.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${KAVRA_SKIP_INSTALL:-}" != 1 ]; then
  bash scripts/install-deps.sh
fi
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/demo -j "$(nproc)" --target kavra-desktop kavra-devserver
bin=$PWD/build/demo/services/desktop/kavra-desktop
devserver=$PWD/build/demo/services/desktop/tools/kavra-devserver

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The development server, on 127.0.0.1 with any free port.
"$devserver" --port 0 --data "$work/server" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q 'http://127.0.0.1:' "$work/server.log" 2>/dev/null && break
  sleep 0.1
done
url=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.log" | head -n1)
[ -n "$url" ] || { echo "development server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
echo "development server: $url"

# A small folder of accounting files.
folder="$work/Muhasebe 2025"
mkdir -p "$folder/Banka" "$folder/Faturalar"
cat >"$folder/mizan_2025_12.csv" <<'CSV'
hesap_kodu;hesap_adi;borc;alacak
100;Kasa;125000,00;98000,00
102;Bankalar;845300,50;612450,25
120;Alıcılar;402000,00;310500,00
320;Satıcılar;150000,00;287650,75
600;Yurt İçi Satışlar;0,00;1250000,00
CSV
cat >"$folder/Banka/ekstre_aralik.csv" <<'CSV'
tarih;aciklama;tutar;bakiye
01.12.2025;Devir;0,00;232850,25
03.12.2025;EFT - Örnek Tekstil A.Ş.;-45000,00;187850,25
15.12.2025;Tahsilat - Fatura 2025/118;78200,00;266050,25
CSV
cat >"$folder/Faturalar/fatura_2025_118.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Fatura no="2025/118" tarih="2025-12-10">
  <Alici>Örnek Tekstil A.Ş.</Alici>
  <Tutar para="TRY">78200.00</Tutar>
</Fatura>
XML
# Files younger than five seconds wait for the next pass; these are older.
find "$folder" -type f -exec touch -d '1 minute ago' {} +

config="$work/config/desktop.json"
code=$(curl -fsS -X POST "$url/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
echo "connection code: $code"

"$bin" connect --config "$config" --server "$url" --code "$code" --folder "$folder"
"$bin" once --config "$config"
"$bin" status --config "$config"

# The server must hold every file byte for byte.
id=$(sed -n 's/.*"id": "\([^"]*\)".*/\1/p' "$config" | head -n1)
held="$work/server/$id"
failed=0
while IFS= read -r -d '' f; do
  rel=${f#"$folder/"}
  if cmp -s "$f" "$held/$rel"; then
    echo "held byte for byte: $rel"
  else
    echo "MISSING OR DIFFERENT: $rel" >&2
    failed=1
  fi
done < <(find "$folder" -type f -print0)
exit $failed
