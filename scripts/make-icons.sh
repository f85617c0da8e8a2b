#!/usr/bin/env bash
# Draws the installed icon set from the page's logo: a scalable SVG and PNGs
# from 16 to 512 pixels, the logo black on a white ground like the window's
# own icon. The results are kept in services/desktop/packaging/icons; run this
# again after the logo changes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
logo=$root/services/desktop/frontend/logo.svg
out=$root/services/desktop/packaging/icons
mkdir -p "$out"

# The logo's one path, with a white ground behind it and no dark-scheme
# variant: icon themes draw an icon as it is.
viewbox=$(sed -n 's/.*viewBox="\([^"]*\)".*/\1/p' "$logo")
read -r x y w h <<<"$viewbox"
path=$(tr '\n' ' ' <"$logo" | sed -n 's/.*<path d="\([^"]*\)".*/\1/p')
[ -n "$path" ] && [ -n "$h" ] || { echo "logo.svg: no viewBox or path" >&2; exit 1; }
cat >"$out/kavra-desktop.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="$viewbox" width="512" height="512">
<rect x="$x" y="$y" width="$w" height="$h" fill="#fff"/>
<path fill="#0a0a0a" stroke="#0a0a0a" stroke-width="5" stroke-linejoin="round" d="$path"/>
</svg>
SVG
for size in 16 22 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" -b white "$out/kavra-desktop.svg" -o "$out/raw.png"
  # 8-bit RGB without transparency, and no time stamp, so that a redraw of
  # the same logo gives the same bytes.
  /usr/bin/convert "$out/raw.png" -alpha off -type TrueColor -define png:exclude-chunks=date,time \
    "PNG24:$out/kavra-desktop-$size.png"
done
rm -f "$out/raw.png"
ls -l "$out"
