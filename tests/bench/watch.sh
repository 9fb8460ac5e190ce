#!/usr/bin/env bash
# What watching the browsers costs a program that waits all day:
# - the CPU time of `vantrel-scan --watch` and of the desktop program idle
#   in the tray (window never opened) over 60 s, with 300 other processes
#   of the user running (goal: 0.1% of one core at most);
# - the desktop program's resident memory at the end of that minute (goal:
#   40 MB at most).
# Everything runs in a process namespace of its own (no other browser on
# the machine counts), with a temporary home; the desktop program on a
# private display with a tray host.
#
#   tests/bench/watch.sh [BUILD_FOLDER]     (default: build-bench)
#   SECONDS_MEASURED=60 OTHER_PROCESSES=300 (the defaults)
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
build=$(cd "$build" && pwd)
if [ -z "${VANTREL_WATCH_BENCH_INSIDE:-}" ]; then
  VANTREL_WATCH_BENCH_INSIDE=1 exec tests/support/private-pids.sh "$self" "$build"
fi
scan=$build/tools/vantrel-scan
desktop=$build/shell/vantrel
seconds=${SECONDS_MEASURED:-60}
others=${OTHER_PROCESSES:-300}
[ -x "$scan" ] || { echo "watch: $scan is missing (run ./bench first)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache WINEPREFIX=$work/home/wine
mkdir -p "$HOME"

cp /bin/sleep "$work/worker"
for ((i = 0; i < others; i++)); do
  "$work/worker" 3600 &
  pids+=($!)
done
# Nanoseconds on a CPU of all threads of a process (the scheduler's own
# count, finer than the clock ticks of /proc/PID/stat).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%d\n", sum }'; }

# Prints the CPU share of process $1 over $seconds, as a percentage of one core.
measure_cpu() {
  local pid=$1 label=$2 before after
  before=$(cpu_ns "$pid")
  sleep "$seconds"
  after=$(cpu_ns "$pid")
  awk -v ns=$((after - before)) -v s="$seconds" -v l="$label" \
    'BEGIN { printf "%-44s %6.3f%% of one core (%.1f ms of CPU in %d s)\n", l, 100 * ns / 1e9 / s, ns / 1e6, s }'
}

echo "$(ls /proc | grep -c '^[0-9]') processes running in the namespace"

"$scan" --watch > "$work/watch.out" 2> "$work/watch.err" &
watcher=$!
pids+=("$watcher")
sleep 5  # past its start
measure_cpu "$watcher" "vantrel-scan --watch, idle:"
kill -INT "$watcher"
wait "$watcher" || true

if [ -x "$desktop" ]; then
  # The desktop program in the tray, its window never opened; measured from
  # inside the display's run so that the display and tray host are ready.
  export -f measure_cpu cpu_ns
  export seconds desktop
  tests/gui/with-display.sh --tray bash -c '
    "$desktop" > "$HOME/desktop.log" 2>&1 &
    program=$!
    sleep 15  # past its start and the first look at the caches
    measure_cpu "$program" "vantrel (desktop, idle in the tray):"
    awk "/^VmRSS|^VmHWM/ { printf \"vantrel (desktop, idle in the tray): %s %d MB\n\", \$1, \$2 / 1024 }" "/proc/$program/status"
    kill -TERM "$program"
    wait "$program" || true'
else
  echo "the desktop program is not built ($desktop): its figures are left out"
fi
