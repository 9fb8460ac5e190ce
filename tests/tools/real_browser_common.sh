# Sourced by the tests that run real browsers over a small site on
# 127.0.0.1 (chromium_real_browser.sh, epiphany_real_browser.sh,
# streams_real_browser.sh): a work folder removed at the end with every
# process the test started, failures counted, polling, the site, and
# Chromium headless under a D-Bus session bus, started and closed the way
# a user closes it. Nothing runs when this is sourced but function
# definitions; begin_work starts the test proper.

real_browser_common=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Exits 77 (skipped) unless every tool named is installed.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
}

# The work folder ($work), and what the end removes: the browser's process
# group ($browser_pgid), the site ($server_pid) and a watcher ($watcher_pid)
# while they are set.
begin_work() {
  work=$(mktemp -d)
  server_pid=""
  browser_pgid=""
  watcher_pid=""
  failures=0
  trap end_work EXIT
}

end_work() {
  [ -n "$browser_pgid" ] && kill -KILL -- "-$browser_pgid" 2>/dev/null
  [ -n "$watcher_pid" ] && kill -KILL "$watcher_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Polls a condition every 0.2 s for up to $1 seconds.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# Serves the folder $1 on 127.0.0.1 (media_site.py, which notes what the
# pages report in the folder $2); sets $base.
start_site() {
  python3 "$real_browser_common/media_site.py" "$1" "$2" > "$work/port" 2> "$work/site.log" &
  server_pid=$!
  wait_for 20 test -s "$work/port" || { echo "the site did not start"; cat "$work/site.log"; exit 1; }
  base="http://127.0.0.1:$(head -n 1 "$work/port")"
}

no_browser_left() { ! pgrep -g "$browser_pgid" >/dev/null; }

# Chromium, headless with media playing unasked, with the arguments given
# (a profile, the page), in a session of its own so that every process of
# it and its bus can be waited for by its group; its output in
# $work/chromium.log. Sets $chromium_pid to the browser's first process.
start_chromium() {
  setsid dbus-run-session -- chromium --headless=new --no-sandbox --disable-gpu --no-first-run \
    --no-default-browser-check --disable-background-networking --disable-sync --disable-component-update \
    --autoplay-policy=no-user-gesture-required "$@" > "$work/chromium.log" 2>&1 &
  chromium_session=$!
  browser_pgid=$chromium_session
  chromium_pid=""
  wait_for 30 chromium_started || fail "chromium did not start under the session bus"
}

# The browser's first process is the bus session's child that is not the
# bus (Debian's chromium script execs the browser in its own process); a
# child that has not yet exec'd still runs dbus-run-session.
chromium_started() {
  local child exe
  for child in $(pgrep -P "$chromium_session"); do
    exe=$(readlink "/proc/$child/exe") || continue
    case ${exe##*/} in dbus-daemon|dbus-run-session) continue ;; esac
    chromium_pid=$child
    return 0
  done
  return 1
}

# Closes Chromium as a user closes it: SIGTERM to the browser process, then
# every process of it must end.
stop_chromium() {
  [ -n "$chromium_pid" ] && kill -TERM "$chromium_pid" 2>/dev/null
  if ! wait_for 60 no_browser_left; then
    fail "chromium did not end within 60 s of SIGTERM"
    kill -KILL -- "-$browser_pgid" 2>/dev/null
  fi
  wait "$chromium_session" 2>/dev/null
  browser_pgid=""
}

# The last line and the exit status.
end_checks() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
