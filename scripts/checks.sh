# Shared by the shell test scripts (sourced): counted checks, polling, the
# processes to stop at the end, and the session a real window needs.
#
#   check NAME COMMAND...    runs COMMAND, prints "ok"/"FAIL" and counts it
#   wait_for SECONDS CMD...  polls CMD every 0.1 s until it succeeds or time is up
#   pids+=(PID)              killed, with $tmp removed, when the script ends
#   window_session "$@"      re-runs the calling script under Xvfb with its own
#                            D-Bus session (builds the programs first if needed)
#   window_env               a throwaway home and the settings for drawing under Xvfb
passed=0
failed=0
pids=()
tmp=${tmp:-}

check() {  # name, command...
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name ($(date +%T))"
    passed=$((passed + 1))
  else
    echo "FAIL $name ($(date +%T))"
    failed=$((failed + 1))
  fi
}

wait_for() {  # seconds, command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ -n "$tmp" ]; then rm -rf "$tmp"; fi
}
trap stop_all EXIT

# Called as `window_session "$0" "$@"` at the top of a window test: outside
# the session it builds what is missing and starts the script again inside
# one; inside it returns.
window_session() {  # script, arguments...
  local script=$1
  shift
  [ "${1:-}" = --inner ] && return 0
  if [ ! -x "$build/services/desktop/kavra-desktop" ] ||
    [ ! -x "$build/services/desktop/tools/kavra-devserver" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
      cmake --build "$build" --target kavra-desktop kavra-devserver || {
      echo "0 passed, 1 failed"
      exit 1
    }
  fi
  # A display number of its own, far from the one the script before may
  # still be closing: xvfb-run -a starts looking there for a free one.
  exec dbus-run-session -- xvfb-run -a -n $((200 + RANDOM % 700)) -s "-screen 0 1280x1024x24" \
    bash "$script" --inner
}

window_env() {
  tmp=$(mktemp -d)
  export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config
  mkdir -p "$HOME" "$XDG_CONFIG_HOME"
  # Software drawing only: Xvfb has no GPU.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
  # The throwaway D-Bus session has no working accessibility bus to wait for.
  export NO_AT_BRIDGE=1
}
