#!/usr/bin/env bash
# The real window under Xvfb with the accessibility bus on: its AT-SPI tree,
# read from Python's bindings, names every menu item, button, check box,
# frame and dialog, in Turkish and again once English is chosen in the
# window's own language menu (kept in preferences.json, the menus and the
# page shown in English at once); so does the leave confirmation in both.
# Screenshots of both languages, and the page's more-contrast look under a
# high-contrast GTK theme, in $KAVRA_ACCESS_TEST_OUT (default
# build/test/access-test).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRA_BUILD_DIR:-$root/build/test}

. "$root/scripts/checks.sh"
window_session "$0" "$@"
window_env
# The bridge on: GTK and WebKit speak to the accessibility bus, which the
# session starts on demand (at-spi2-core's org.a11y.Bus service).
unset NO_AT_BRIDGE

bin=${KAVRA_WINDOW_BIN:-$build/services/desktop/kavra-desktop}
devserver=$build/services/desktop/tools/kavra-devserver
out=${KAVRA_ACCESS_TEST_OUT:-$build/access-test}
mkdir -p "$out"
reader=(/usr/bin/python3 "$root/scripts/read-access-tree.py" kavra-desktop)

finish() {
  echo "log of the window process:"
  sed 's/^/  /' "$tmp/window.log" 2>/dev/null
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

mkdir -p "$tmp/served" "$tmp/Muhasebe"
printf 'hesap;borç\n100;5\n' >"$tmp/Muhasebe/mizan.csv"
touch -d '-1 minute' "$tmp/Muhasebe/mizan.csv"
"$devserver" --port 0 --data "$tmp/served" >"$tmp/devserver.out" 2>&1 &
pids+=($!)
wait_for 20 grep -q 'listening on' "$tmp/devserver.out"
server=$(sed -n 's/^listening on //p' "$tmp/devserver.out")
code=$(curl -s -d "" "$server/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
check "connect a folder" "$bin" connect --server "$server" --code "$code" --folder "$tmp/Muhasebe"
[ "$failed" -eq 0 ] || finish
prefs=$XDG_CONFIG_HOME/Kavra/preferences.json

visible_window() { xdotool search --onlyvisible --name '^Kavra$' 2>/dev/null | head -n 1; }
shown() { [ -n "$(visible_window)" ]; }
key() {  # keys to the window
  local w
  w=$(visible_window)
  [ -n "$w" ] || return 1
  xdotool windowfocus --sync "$w" && xdotool key --clearmodifiers "$@"
}
# More than the plain background colour in the window.
drawn() {  # file
  import -window root "$1" 2>/dev/null && [ "$(convert "$1" -format %k info:)" -gt 200 ]
}
# The menu is a window of its own: one more mapped window while it is open.
mapped() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
menu_open() { [ "$(mapped)" -gt "$mapped_before" ]; }
menu_closed() { [ "$(mapped)" -le "$mapped_before" ]; }
shots() {  # language: the page, then the open menu
  sleep 2
  wait_for 20 drawn "$out/window-$1.png"
  mapped_before=$(mapped)
  key F10 && wait_for 10 menu_open && sleep 0.3 && import -window root "$out/menu-$1.png"
  # A second Escape when the first left a menu open (one that opened late).
  xdotool key Escape
  wait_for 3 menu_closed || xdotool key Escape
  wait_for 10 menu_closed
}
# The leave confirmation: three Tabs from the top of a fresh page reach
# the card's button.
confirmation() {  # button names...
  local want=() button
  for button in "$@"; do want+=(--want "$button"); done
  key ctrl+1 && sleep 3 && key Tab Tab Tab Return &&
    "${reader[@]}" --dialog "${want[@]}"
  local status=$?
  xdotool key Escape
  return $status
}

"$bin" >"$tmp/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
check "the window opens" wait_for 30 shown
check "every menu item, button and frame is named, in Turkish" \
  "${reader[@]}" --want Klasörler --want "Şimdi eşitle" --want Dil --want English --want Bırak
shots tr
check "the leave confirmation is a named dialog with named buttons" confirmation Vazgeç Tamam

check "English chosen in the language menu" "${reader[@]}" --press English
check "... is kept in the preferences" wait_for 10 grep -q '"language": "en"' "$prefs"
check "... and the menus and the page are named in English at once" \
  "${reader[@]}" --want Folders --want "Sync now" --want Language --want Türkçe --want Leave
shots en
check "the leave confirmation in English" confirmation Cancel OK

check "Control-Q" key ctrl+q
quit_done() { ! kill -0 "$window_pid" 2>/dev/null; }
check "the window ends" wait_for 20 quit_done

# A high-contrast theme: the page takes its more-contrast colours (the
# accent #0f5f58 instead of #0d9488). Turkish again, from the variable.
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-theme-name=HighContrast\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
KAVRA_LANGUAGE=tr "$bin" >>"$tmp/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
check "the window opens under a high-contrast theme" wait_for 30 shown
accent_pixels() {  # file, colour
  convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:mean*w*h]' info:
}
more_contrast() {
  drawn "$out/window-high-contrast.png" &&
    [ "$(accent_pixels "$out/window-high-contrast.png" '#0f5f58')" != 0 ]
}
check "... and the page switches to its more-contrast colours" wait_for 30 more_contrast
check "... named in Turkish again" "${reader[@]}" --want Klasörler --want "Şimdi eşitle"
key ctrl+q
wait_for 20 quit_done
default_accent() {
  [ "$(accent_pixels "$out/window-tr.png" '#0d9488')" != 0 ] &&
    [ "$(accent_pixels "$out/window-tr.png" '#0f5f58')" = 0 ]
}
check "the default theme kept the usual accent" default_accent

finish
