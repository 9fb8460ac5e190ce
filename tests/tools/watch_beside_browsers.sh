#!/usr/bin/env bash
# The tests that watch for browsers, run while browsers of the same user run
# outside them throughout, as on a contributor's machine with Firefox and
# Chromium open: fake firefox, firefox-esr, chromium (its title rewritten as
# on a desktop) and opera processes, started before and ended after. The
# tests must pass as they do alone.
#
# Usage: watch_beside_browsers.sh TEST_TOOLS [WITH_DISPLAY GUI_PROGRAM]
# Exit 77 (skipped) where no private process namespace can be made: there
# the tests see the machine's processes, and nothing can be shown.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
private=$here/../support/private-pids.sh
tools=$1
with_display=${2:-}
gui_program=${3:-}

"$private" --probe || { echo "skipped: no private process namespace can be made here"; exit 77; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

for name in firefox firefox-esr opera chromium; do
  cp /bin/sleep "$work/$name"
done
"$work/firefox" 3600 & pids+=($!)
"$work/firefox-esr" 3600 & pids+=($!)
"$work/opera" 3600 & pids+=($!)
# A title rewritten into one string: bash's exec -a sets the first argument.
(exec -a "$work/chromium --show-component-extension-options http://host/page.html" "$work/chromium" 3600) & pids+=($!)

failures=0
still_running() {
  for p in "${pids[@]}"; do
    kill -0 "$p" 2>/dev/null || { echo "FAIL: a browser outside the tests ended early"; return 1; }
  done
}

"$private" "$tools" --gtest_filter='WatchEndToEnd.*' || { echo "FAIL: the watch tests beside running browsers"; failures=$((failures + 1)); }
still_running || failures=$((failures + 1))
if [ -n "$gui_program" ]; then
  "$private" "$with_display" --tray "$gui_program" aClosingBrowserFillsTheWindow ||
    { echo "FAIL: the program's test beside running browsers"; failures=$((failures + 1)); }
  still_running || failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "the tests passed beside running browsers"
