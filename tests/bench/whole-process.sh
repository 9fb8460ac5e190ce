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

# Firefox: the map and three block files.
ff_files=("$ff/_CACHE_MAP_" "$ff/_CACHE_001_" "$ff/_CACHE_002_" "$ff/_CACHE_003_")
ff_bare=$(best 0 cat "${ff_files[@]}")
ff_scan=$(best 0 "$scan" firefox --cache-folder "$ff")
ff_all=$(best 0 "$scan" firefox --cache-folder "$ff" --all-types)
# A scan that lists nothing: asking to save a file it does not list.
ff_quiet=$(best 1 "$scan" firefox --cache-folder "$ff" --save 999999999 "$work/never")
row "Firefox 100k: cat of its four files" "$ff_bare" "" "" ""
row "Firefox 100k: scan, media listed" "$ff_scan" "$(peak "$scan" firefox --cache-folder "$ff")" \
    "$(lines "$scan" firefox --cache-folder "$ff")" "$(ratio "$ff_scan" "$ff_bare")x the cat (goal: at most 3x, 32 MB)"
row "Firefox 100k: scan, every entry listed" "$ff_all" "$(peak "$scan" firefox --cache-folder "$ff" --all-types)" \
    "$(lines "$scan" firefox --cache-folder "$ff" --all-types)" "$(ratio "$ff_all" "$ff_bare")x the cat"
row "Firefox 100k: scan, nothing listed" "$ff_quiet" "" "0" "$(ratio "$ff_quiet" "$ff_bare")x the cat"

# Internet Explorer and Maxthon: index.dat.
ie_bare=$(best 0 cat "$ie/index.dat")
ie_scan=$(best 0 "$scan" ie --cache-folder "$ie")
ie_all=$(best 0 "$scan" ie --cache-folder "$ie" --all-types)
row "IE 40k: cat of index.dat" "$ie_bare" "" "" ""
row "IE 40k: scan, media listed" "$ie_scan" "$(peak "$scan" ie --cache-folder "$ie")" \
    "$(lines "$scan" ie --cache-folder "$ie")" "$(ratio "$ie_scan" "$ie_bare")x the cat (goal: at most 24 MB)"
row "IE 40k: scan, every entry listed" "$ie_all" "$(peak "$scan" ie --cache-folder "$ie" --all-types)" \
    "$(lines "$scan" ie --cache-folder "$ie" --all-types)" "$(ratio "$ie_all" "$ie_bare")x the cat"
if [ -x /usr/bin/msiecfexport ]; then
  ie_peer=$(best 0 /usr/bin/msiecfexport "$ie/index.dat")
  row "IE 40k: msiecfexport" "$ie_peer" "$(peak /usr/bin/msiecfexport "$ie/index.dat")" "" \
      "$(ratio "$ie_peer" "$ie_scan")x the scan's time (goal: at least 5x)"
else
  echo "msiecfexport (Debian libmsiecf-utils) is not installed: no comparison"
fi

# Opera: dcache4.url.
op_bare=$(best 0 cat "$opera/dcache4.url")
op_scan=$(best 0 "$scan" opera --cache-folder "$opera")
op_all=$(best 0 "$scan" opera --cache-folder "$opera" --all-types)
row "Opera 100k: cat of dcache4.url" "$op_bare" "" "" ""
row "Opera 100k: scan, media listed" "$op_scan" "$(peak "$scan" opera --cache-folder "$opera")" \
    "$(lines "$scan" opera --cache-folder "$opera")" "$(ratio "$op_scan" "$op_bare")x the cat"
row "Opera 100k: scan, every entry listed" "$op_all" "$(peak "$scan" opera --cache-folder "$opera" --all-types)" \
    "$(lines "$scan" opera --cache-folder "$opera" --all-types)" "$(ratio "$op_all" "$op_bare")x the cat"
