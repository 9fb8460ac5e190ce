#!/usr/bin/env bash
# Whole runs of the command-line scanner over the benchmarks' generated
# caches, beside merely reading the same files (cat) and, for the Internet
# Explorer index, beside msiecfexport listing it. Each figure is the best of
# several runs (wall time); peak memory is the largest resident size
# /usr/bin/time reports for a run (the least of three runs).
#
#   tests/bench/whole-process.sh [BUILD_FOLDER]     (default: build-bench)
#
# The build folder must hold tools/vantrel-scan and tests/write_bench_caches
# (./bench builds both).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
scan=$build/tools/vantrel-scan
writer=$build/tests/write_bench_caches
runs=${RUNS:-7}
for tool in "$scan" "$writer" /usr/bin/time; do
  [ -x "$tool" ] || { echo "whole-process: $tool is missing (run ./bench first; /usr/bin/time is Debian's 'time')" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The scanner keeps its options and work folder under these; none of the
# user's own are read or touched.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
mkdir -p "$HOME"
"$writer" "$work/caches"
ff=$work/caches/firefox ie=$work/caches/ie opera=$work/caches/opera

# best SECONDS of a command, its output thrown away; the command must succeed
# (or fail with the status given as the first argument).
best() {
  local status=$1; shift
  local best="" start end t rc
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    rc=0
    "$@" > /dev/null 2>&1 || rc=$?
    end=$EPOCHREALTIME
    [ "$rc" -eq "$status" ] || { echo "whole-process: '$*' ended with $rc" >&2; exit 1; }
    t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

# Peak resident memory in MB: the least of three runs (a run now and then
# reports a figure far beyond what the process ever held).
peak() {
  local least=""
  for ((i = 0; i < 3; i++)); do
    /usr/bin/time -o "$work/time.out" -f %M "$@" > /dev/null 2>&1 || true
    kb=$(awk '{ k = $1 } END { print k }' "$work/time.out")
    if [ -z "$least" ] || [ "$kb" -lt "$least" ]; then least=$kb; fi
  done
  awk -v k="$least" 'BEGIN { printf "%.1f", k / 1024 }'
}

lines() { "$@" 2> /dev/null | wc -l; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }

row() { printf '%-44s %9s %9s %8s  %s\n' "$@"; }

echo "runs per figure: $runs (best wall time); peak memory: least of three runs"
row "work" "seconds" "peak MB" "lines" "ratio"

# One browser's rows: merely reading its files, its scan listing media and
# listing every entry, and a scan that lists nothing (asking to save a file
# it does not list). Leaves the media scan's time in $scan_time.
# browser LABEL BROWSER FOLDER GOAL FILES...
browser() {
  local label=$1 name=$2 folder=$3 goal=$4; shift 4
  local bare media all quiet
  bare=$(best 0 cat "$@")
  media=$(best 0 "$scan" "$name" --cache-folder "$folder")
  all=$(best 0 "$scan" "$name" --cache-folder "$folder" --all-types)
  quiet=$(best 1 "$scan" "$name" --cache-folder "$folder" --save 999999999 "$work/never")
  row "$label: cat of its files ($#)" "$bare" "" "" ""
  row "$label: scan, media listed" "$media" "$(peak "$scan" "$name" --cache-folder "$folder")" \
      "$(lines "$scan" "$name" --cache-folder "$folder")" "$(ratio "$media" "$bare")x the cat$goal"
  row "$label: scan, every entry listed" "$all" "$(peak "$scan" "$name" --cache-folder "$folder" --all-types)" \
      "$(lines "$scan" "$name" --cache-folder "$folder" --all-types)" "$(ratio "$all" "$bare")x the cat"
  row "$label: scan, nothing listed" "$quiet" "" "0" "$(ratio "$quiet" "$bare")x the cat"
  scan_time=$media
}

browser "Firefox 100k" firefox "$ff" " (goal: at most 3x, 32 MB)" \
  "$ff/_CACHE_MAP_" "$ff/_CACHE_001_" "$ff/_CACHE_002_" "$ff/_CACHE_003_"
browser "IE 40k" ie "$ie" " (goal: at most 24 MB)" "$ie/index.dat"
if [ -x /usr/bin/msiecfexport ]; then
  peer=$(best 0 /usr/bin/msiecfexport "$ie/index.dat")
  row "IE 40k: msiecfexport" "$peer" "$(peak /usr/bin/msiecfexport "$ie/index.dat")" "" \
      "$(ratio "$peer" "$scan_time")x the scan's time (goal: at least 5x)"
else
  echo "msiecfexport (Debian libmsiecf-utils) is not installed: no comparison"
fi
browser "Opera 100k" opera "$opera" "" "$opera/dcache4.url"
