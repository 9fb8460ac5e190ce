#!/usr/bin/env bash
# Joining a stream: an HLS stream of 500 MPEG-TS segments, 1 GiB in all,
# each segment a Firefox cache2 entry file, saved as one file by the
# command-line scanner (--save of the listed stream), beside cat copying
# the same entry files into one file. Each figure is the best of several
# runs (wall time, the pieces in the page cache, the disk idle at each
# start); the save's time includes its scan of the cache. Peak memory is the
# largest resident size /usr/bin/time reports for a save (the least of
# three runs). The saved file is checked to be the segments end to end.
#
#   tests/bench/streams.sh [BUILD_FOLDER]     (default: build-bench)
#
# Goals: the join at no less than half the speed of cat (at most 2x its
# time), peak memory under 64 MB. PIECES and PIECE_BYTES change the stream;
# FORM=chromium keeps it in a Chromium simple cache instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
scan=$build/tools/vantrel-scan
writer=$build/tests/write_stream_cache
runs=${RUNS:-3}
pieces=${PIECES:-500}
piece_bytes=${PIECE_BYTES:-2147484}  # 1 GiB / 500
for tool in "$scan" "$writer" /usr/bin/time; do
  [ -x "$tool" ] || { echo "streams: $tool is missing (run ./bench first; /usr/bin/time is Debian's 'time')" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
mkdir -p "$HOME"
form=${FORM:-firefox}
if [ "$form" = chromium ]; then
  "$writer" --chromium "$work" "$pieces" "$piece_bytes"
  cache=$work/Cache_Data
else
  "$writer" "$work" "$pieces" "$piece_bytes"
  cache=$work/cache2
fi
mapfile -t files < "$work/pieces"

listing=$("$scan" "$form" --cache-folder "$cache" --json)
number=$(python3 -c '
import json, sys
streams = [json.loads(l) for l in sys.stdin if "\"stream\"" in l]
if len(streams) != 1:
    sys.exit("streams: %d streams listed, not 1" % len(streams))
s = streams[0]
print(s["number"]); print(s["pieces"], s.get("missing"), s["size"], file=sys.stderr)
' <<< "$listing" 2> "$work/stream") || { echo "streams: the stream was not listed: $listing" >&2; exit 1; }
read -r listed_pieces listed_missing listed_size < "$work/stream"
[ "$listed_pieces" = "$pieces" ] && [ "$listed_missing" = 0 ] ||
  { echo "streams: listed with $listed_pieces pieces, $listed_missing missing; made $pieces" >&2; exit 1; }

best() {
  local best="" start end t
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/out"
    # The last run's output is written back first, so that no run waits
    # for another's writes.
    sync
    start=$EPOCHREALTIME
    "$@" > /dev/null
    end=$EPOCHREALTIME
    t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
peak() {
  local least="" kb
  for ((i = 0; i < 3; i++)); do
    rm -f "$work/out"
    sync
    /usr/bin/time -o "$work/time.out" -f %M "$@" > /dev/null
    kb=$(awk '{ k = $1 } END { print k }' "$work/time.out")
    if [ -z "$least" ] || [ "$kb" -lt "$least" ]; then least=$kb; fi
  done
  awk -v k="$least" 'BEGIN { printf "%.1f", k / 1024 }'
}
cat_pieces() { cat "${files[@]}" > "$work/out"; }
save() { "$scan" "$form" --cache-folder "$cache" --save "$number" "$work/out"; }

# Warm: both read the files from the page cache.
cat_pieces
cat_time=$(best cat_pieces)
join_time=$(best save)
join_peak=$(peak "$scan" "$form" --cache-folder "$cache" --save "$number" "$work/out")
"$writer" --verify "$work/out" "$pieces" "$piece_bytes" || { echo "streams: the saved file is not the pieces end to end" >&2; exit 1; }
mib=$(awk -v b="$listed_size" 'BEGIN { printf "%.0f", b / 1048576 }')
ratio=$(awk -v a="$join_time" -v b="$cat_time" 'BEGIN { printf "%.2f", a / b }')
met() { awk "BEGIN { exit !($1) }" && echo "met" || echo "NOT met"; }
printf '%-48s %9s %9s  %s\n' "work" "seconds" "peak MB" ""
printf '%-48s %9s %9s  %s\n' "cat of the $pieces pieces into one file ($mib MiB)" "$cat_time" "" ""
printf '%-48s %9s %9s  %s\n' "vantrel-scan --save of the stream" "$join_time" "$join_peak" \
  "${ratio}x the cat's time (goal: at most 2x: $(met "$ratio <= 2")); memory goal under 64 MB: $(met "$join_peak < 64")"
