#!/usr/bin/env bash
# The Debian packages as a user gets them: a Release build, cpack, lintian
# (no errors), dpkg -i of both packages, then the installed program against
# the development server on 127.0.0.1, the installed unit, desktop entry,
# AppStream metadata, manual page and bash completion, and the window tests
# against the installed module. The packages are removed again at the end.
#
#   KAVRA_PKG_BUILD_DIR   the Release build folder (default build/pkg)
#   KAVRA_PKG_NO_WINDOW=1 leaves out the window tests under Xvfb
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRA_PKG_BUILD_DIR:-$root/build/pkg}
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

. "$root/scripts/checks.sh"
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# One package run at a time on this machine: the packages install into /usr.
exec 9>/tmp/kavra-desktop-packages.lock
flock 9

# --- Build and package ------------------------------------------------------
echo "-- Release build in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKAVRA_BENCH=OFF >/dev/null &&
  cmake --build "$build" -j "$(nproc)" --target kavra-desktop kavra-devserver kavra_packaging_files ||
  { echo "FAIL the Release build"; failed=1; finish; }
rm -f "$build"/*.deb
(cd "$build" && cpack >"$build/cpack.log" 2>&1)
check "cpack makes both packages" test -f "$build/kavra-desktop_"*.deb -a -f "$build/kavra-desktop-window_"*.deb
[ "$failed" -eq 0 ] || { cat "$build/cpack.log"; finish; }
program_deb=$(ls "$build"/kavra-desktop_*.deb)
window_deb=$(ls "$build"/kavra-desktop-window_*.deb)

depends_on() {  # deb, pattern: the Depends field, worked out by dpkg-shlibdeps
  dpkg-deb -f "$1" Depends | grep -q "$2"
}
check "kavra-desktop depends on libcurl" depends_on "$program_deb" 'libcurl4'
check "... and on no window library" bash -c "! dpkg-deb -f '$program_deb' Depends | grep -Eq 'gtk|webkit|glib'"
check "kavra-desktop-window depends on the same kavra-desktop" depends_on "$window_deb" "kavra-desktop (= "
check "... and on WebKitGTK" depends_on "$window_deb" 'libwebkit2gtk-4.1'
contents() { dpkg-deb -c "$program_deb" && dpkg-deb -c "$window_deb"; }
check "the development server is in neither package" \
  bash -c "$(declare -f contents); program_deb='$program_deb' window_deb='$window_deb'; contents >'$build/contents' && ! grep -q devserver '$build/contents'"

lintian --fail-on error --display-level ">=warning" "$program_deb" "$window_deb" 2>&1 |
  grep -v 'running with root privileges' >"$build/lintian.log"
check "lintian finds no errors" test "${PIPESTATUS[0]}" -eq 0
sed 's/^/     /' "$build/lintian.log"

# --- Installed ---------------------------------------------------------------
for p in kavra-desktop kavra-desktop-window; do
  if dpkg -s "$p" >/dev/null 2>&1; then
    echo "FAIL $p is installed already; remove it first"
    failed=$((failed + 1))
    finish
  fi
done
tmp=$(mktemp -d)
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  $SUDO dpkg --purge kavra-desktop-window kavra-desktop >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
check "dpkg -i installs both packages" $SUDO dpkg -i "$program_deb" "$window_deb" >"$tmp/dpkg.log"
if command -v systemd-sysusers >/dev/null; then
  check "the package makes the system service's user" getent passwd kavra-desktop
fi

bin=/usr/bin/kavra-desktop
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

check "ldd of the installed program lists no GTK, GLib or WebKit library" \
  bash -c "ldd $bin >'$tmp/ldd' && ! grep -Eiq 'gtk|gdk|glib|gio-|gobject|webkit|javascriptcore|libX11' '$tmp/ldd'"
echo "     $(wc -l <"$tmp/ldd") libraries"
check "the installed status with no folders" \
  bash -c "$bin status | grep -q '^Bağlı klasör yok'"

# A folder connected and synced once against the development server.
"$build/services/desktop/tools/kavra-devserver" --port 0 --data "$tmp/served" >"$tmp/devserver.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q 'listening on' "$tmp/devserver.out"
server=$(sed -n 's/^listening on //p' "$tmp/devserver.out")
check "development server listens on 127.0.0.1" test "${server#http://127.0.0.1:}" != "$server"
folder=$tmp/Muhasebe
mkdir -p "$folder"
printf 'hesap;borç;alacak\n100;10;0\n' >"$folder/mizan.csv"
touch -d '-1 minute' "$folder/mizan.csv"
code=$(curl -s -d "" "$server/dev/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
check "the installed connect" "$bin" connect --server "$server" --code "$code" --folder "$folder"
check "the installed once" "$bin" once
folder_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["folders"][0]["id"])' \
  "$XDG_CONFIG_HOME/Kavra/desktop.json")
check "... and the server holds the file" \
  bash -c "curl -s '$server/dev/files?folder_id=$folder_id' | grep -q '\"path\":\"mizan.csv\"'"
check "the installed status lists the folder" bash -c "$bin status | grep -qx -- '$folder'"

# The window form without a display: one line, status 1, naming `run`.
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" window >"$tmp/nodisplay.out" 2>&1
check "the window without a display ends with 1" test $? -eq 1
check "... saying so and naming kavra-desktop run" \
  grep -q '^pencere açılamadı: ekran bulunamadı\. .*kavra-desktop run' "$tmp/nodisplay.out"

# The unit, the desktop entry, the metadata, the manual page.
unit=/usr/lib/systemd/user/kavra-desktop.service
check "systemd-analyze verify accepts the unit" systemd-analyze verify "$unit"
check "... which runs kavra-desktop run" grep -q "^ExecStart=$bin run$" "$unit"
check "desktop-file-validate accepts the desktop entry" \
  desktop-file-validate /usr/share/applications/kavra-desktop.desktop
check "appstreamcli validate accepts the metadata" \
  appstreamcli validate --no-net /usr/share/metainfo/dev.halvik.kavra.desktop.metainfo.xml
page=/usr/share/man/man1/kavra-desktop.1.gz
man_warnings() {
  LC_ALL=C.UTF-8 MANROFFSEQ='' MAN_KEEP_STDERR=1 man --warnings=w -E UTF-8 -l -Tutf8 -Z "$page" \
    2>&1 >/dev/null
  zcat "$page" | groff -ww -k -man -Tutf8 -z 2>&1
}
warnings=$(man_warnings)
check "man -l renders the manual page with no groff -ww warnings" test -z "$warnings"
[ -z "$warnings" ] || echo "$warnings" | sed 's/^/     /'
man_mentions() { LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | grep -q -- "$1"; }
for word in connect run once status remove window pause resume limit --server --code --folder \
  --interval --hidden --details --json --for --upload preferences.json \
  --config desktop.json XDG_CONFIG_HOME HOME DISPLAY; do
  check "the manual page documents $word" man_mentions "$word"
done

# English: the catalog and the English manual page are installed and found;
# what status writes to a pipe stays Turkish.
check "the English catalog is installed" test -f /usr/share/locale/en/LC_MESSAGES/kavra-desktop.mo
check "... and found by the installed program" \
  bash -c "KAVRA_LANGUAGE=en $bin limit | grep -qx 'No upload speed limit.'"
check "... while the pipe output of status stays as it is" \
  bash -c "diff <($bin status) <(KAVRA_LANGUAGE=en $bin status)"
page=/usr/share/man/en/man1/kavra-desktop.1.gz
warnings=$(man_warnings)
check "man -l renders the English manual page with no groff -ww warnings" test -z "$warnings"
[ -z "$warnings" ] || echo "$warnings" | sed 's/^/     /'
check "the English manual page documents KAVRA_LANGUAGE" man_mentions KAVRA_LANGUAGE
check "man -L en finds the English manual page" \
  bash -c "LC_ALL=C.UTF-8 MANWIDTH=200 man -L en kavra-desktop 2>/dev/null | grep -q 'syncs local folders with Kavra'"

# Bash completion, as bash runs it.
complete_words() {  # the command line so far; prints the completions
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source /usr/share/bash-completion/completions/kavra-desktop
    COMP_LINE=$1
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_POINT=${#COMP_LINE}
    _kavra_desktop
    printf "%s\n" "${COMPREPLY[@]}"' _ "$1"
}
got=$(complete_words 'kavra-desktop ' | sort | tr '\n' ' ')
check "completion offers the subcommands" \
  test "$got" = "--hidden --system connect doctor help history limit once pause policy proxy remove resume run status support-bundle version window "
got=$(complete_words 'kavra-desktop --system status --' | sort | tr '\n' ' ')
check "... the same words and flags after --system" test "$got" = "--config --details --filter --help --json "
got=$(complete_words 'kavra-desktop connect --' | sort | tr '\n' ' ')
check "... the flags of connect" test "$got" = "--code --config --folder --from --help --server "
got=$(complete_words 'kavra-desktop run -' | sort | tr '\n' ' ')
check "... the flags of run" test "$got" = "--config --help --interval "
mkdir -p "$tmp/comp/Banka" && touch "$tmp/comp/Bilanço.csv"
got=$(complete_words "kavra-desktop connect --folder $tmp/comp/B")
check "... and only folders after --folder" test "$got" = "$tmp/comp/Banka"
got=$(complete_words "kavra-desktop remove --folder=$tmp/comp/B")
check "... also after --folder=" test "$got" = "$tmp/comp/Banka"

# The window tests against the installed program and module.
if [ "${KAVRA_PKG_NO_WINDOW:-}" != 1 ]; then
  echo "-- the window tests against the installed module"
  KAVRA_BUILD_DIR=$build KAVRA_WINDOW_BIN=$bin bash "$root/scripts/test-window.sh" | sed 's/^/     /'
  check "the window tests pass against the installed module" test "${PIPESTATUS[0]}" -eq 0
fi

$SUDO dpkg --purge kavra-desktop-window kavra-desktop >/dev/null
check "dpkg removes both packages" bash -c "! test -e $bin && ! test -e /usr/lib/*/kavra-desktop"
finish
