#!/usr/bin/env bash
# Runs a command on a private X display of its own (Xvfb), optionally with a
# real notification-area host (trayer), so GUI tests can run side by side on
# a machine without a desktop. Usage: with-display.sh [--tray] command args...
#
# Everything it starts is ended when the command ends. The display number is
# chosen by Xvfb itself (-displayfd), so parallel tests never collide.
set -euo pipefail
tray=0
if [ "${1:-}" = "--tray" ]; then tray=1; shift; fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes the display number it took to the given descriptor once it is
# ready for clients. Parallel starts can still race for a number, so the
# display is only taken once a client has really talked to it; otherwise the
# server is started again.
start_display() {
  : > "$work/display"
  exec 3> "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  local number=""
  for _ in $(seq 1 600); do
    number=$(tr -dc '0-9' < "$work/display" || true)
    [ -n "$number" ] && break
    kill -0 "$xvfb" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -n "$number" ] || { kill "$xvfb" 2>/dev/null; return 1; }
  for _ in $(seq 1 100); do
    if xdpyinfo -display ":$number" >/dev/null 2>&1; then
      DISPLAY=":$number"
      return 0
    fi
    kill -0 "$xvfb" 2>/dev/null || return 1
    sleep 0.1
  done
  kill "$xvfb" 2>/dev/null
  return 1
}
started=0
for attempt in 1 2 3 4 5; do
  if start_display; then started=1; break; fi
  wait "$xvfb" 2>/dev/null || true
  sleep "0.$RANDOM"
done
[ "$started" -eq 1 ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
pids+=("$xvfb")
export DISPLAY

# Each run gets its own runtime folder (CI has none) and a sandbox-free,
# software-rendered browser engine: the engine refuses its sandbox as root,
# and Xvfb has no GPU. Only test runs set these; the program never does.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu --disable-dev-shm-usage"
export LIBGL_ALWAYS_SOFTWARE=1
export QT_QUICK_BACKEND=software
# Qt Test's own per-function watchdog is 5 minutes; the long loops of the
# program tests need more on a busy machine, CTest's timeout still bounds all.
export QTEST_FUNCTION_TIMEOUT="${QTEST_FUNCTION_TIMEOUT:-840000}"
unset DBUS_SESSION_BUS_ADDRESS

if [ "$tray" -eq 1 ]; then
  # The tray is ready when its panel window exists; tests still wait for the
  # tray selection themselves before they rely on it.
  ready=0
  for attempt in 1 2 3; do
    trayer --edge bottom --align right --widthtype request --height 24 \
           --SetDockType true --transparent false >"$work/trayer.log" 2>&1 &
    trayer=$!
    for _ in $(seq 1 600); do
      if xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")'; then ready=1; break; fi
      kill -0 "$trayer" 2>/dev/null || break
      sleep 0.1
    done
    [ "$ready" -eq 1 ] && break
    kill "$trayer" 2>/dev/null || true
    wait "$trayer" 2>/dev/null || true
  done
  [ "$ready" -eq 1 ] || { cat "$work/trayer.log" >&2; echo "trayer did not start" >&2; exit 1; }
  pids+=("$trayer")
fi

status=0
"$@" || status=$?
exit "$status"
