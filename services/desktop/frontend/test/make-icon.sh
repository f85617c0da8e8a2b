#!/usr/bin/env bash
# Redraws the Linux application icon from the page's logo: 512×512, black on white, 8-bit RGB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
frontend=$(dirname "$here")
out="$frontend/../icons/kavra-desktop.png"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$frontend/logo.svg" "$work/"
cat >"$work/icon.html" <<'HTML'
<!doctype html><html><body style="margin:0;background:#fff">
<img src="logo.svg" style="display:block;width:512px;height:512px"></body></html>
HTML
chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars \
  --force-prefers-color-scheme=light --user-data-dir="$work/profile" \
  --window-size=512,512 --screenshot="$work/raw.png" "file://$work/icon.html" >/dev/null 2>&1
mkdir -p "$(dirname "$out")"
convert "$work/raw.png" -background white -alpha remove -alpha off -type TrueColor PNG24:"$out"
file "$out"
