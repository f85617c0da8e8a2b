#!/usr/bin/env bash
# Redraws the tray icons from the page's logo: one per state (idle, syncing,
# attention, paused), the logo in white on a rounded plate, with a badge for
# every state but idle. Writes the SVG sources and 64×64 PNGs beside this script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python3 - "$here/../frontend/logo.svg" "$here/tray" <<'PY'
import re, sys
logo, out = sys.argv[1], sys.argv[2]
text = open(logo, encoding="utf-8").read()
box = re.search(r'viewBox="([^"]+)"', text).group(1)
path = re.search(r'<path d="([^"]+)"', text).group(1)
TEAL, GREY = "#0d9488", "#6b7280"
badges = {
    "idle": "",
    # Two arrows chasing each other round the badge.
    "syncing": '<circle cx="49" cy="49" r="14" fill="#2563eb" stroke="#fff" stroke-width="2.5"/>'
               '<path d="M42.5 47a7 7 0 0 1 12-3.5M55.5 51a7 7 0 0 1-12 3.5" fill="none" '
               'stroke="#fff" stroke-width="2.6" stroke-linecap="round"/>'
               '<path d="M55.8 39.8v5.4h-5.4zM42.2 58.2v-5.4h5.4z" fill="#fff"/>',
    "attention": '<circle cx="49" cy="49" r="14" fill="#dc2626" stroke="#fff" stroke-width="2.5"/>'
                 '<path d="M49 41.5v9" stroke="#fff" stroke-width="3.4" stroke-linecap="round"/>'
                 '<circle cx="49" cy="56" r="2" fill="#fff"/>',
    "paused": '<circle cx="49" cy="49" r="14" fill="#374151" stroke="#fff" stroke-width="2.5"/>'
              '<path d="M45 43v12M53 43v12" stroke="#fff" stroke-width="3.4" stroke-linecap="round"/>',
}
for state, badge in badges.items():
    plate = GREY if state == "paused" else TEAL
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">'
           f'<rect x="2" y="2" width="60" height="60" rx="14" fill="{plate}"/>'
           f'<svg x="9" y="9" width="46" height="46" viewBox="{box}">'
           f'<path d="{path}" fill="#fff" stroke="#fff" stroke-width="5" stroke-linejoin="round"/>'
           f'</svg>{badge}</svg>\n')
    with open(f"{out}/kavra-desktop-{state}.svg", "w", encoding="utf-8") as f:
        f.write(svg)
PY
for svg in "$here"/tray/*.svg; do
  rsvg-convert -w 64 -h 64 -o "${svg%.svg}.png" "$svg"
done
ls "$here/tray"
