#!/usr/bin/env bash
# The WebKit reader against the real browser: Debian's epiphany-browser
# (GNOME Web) on a virtual display, with a home of its own, loads a page of
# a small site on 127.0.0.1 that fetches media made here with ffmpeg (and a
# SWF) whole with fetch(), the same MP4 twice under two names (equal bodies
# share one blob), and plays one video and one sound in media elements. Once
# WebKit has stored every fetched file, GNOME Web is closed the way a user
# closes it (Ctrl+Q, else SIGTERM) and every process of it must end. Then
# vantrel-scan must list each fetched file once with its URL and type, from
# the folder named and from the default one, and save each byte for byte.
# What the media elements loaded WebKit does not keep; it is only noted if
# it is listed.
#
# Usage: epiphany_real_browser.sh VANTREL_SCAN WITH_DISPLAY
# Exit 77 (skipped) when epiphany, ffmpeg, python3, Xvfb or dbus-run-session is missing.
set -uo pipefail

scan=$1
with_display=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/real_browser_common.sh"

require_tools epiphany ffmpeg python3 dbus-run-session Xvfb xdotool

# The rest runs on a display of its own.
if [ -z "${EPIPHANY_TEST_ON_DISPLAY:-}" ]; then
  EPIPHANY_TEST_ON_DISPLAY=1 exec "$with_display" bash "$0" "$@"
fi

begin_work

# --- the site -----------------------------------------------------------
site=$work/site
mkdir -p "$site"
video="testsrc=size=160x120:rate=10" audio="sine=frequency=440"
ffmpeg -nostdin -loglevel error -f lavfi -i "$video" -f lavfi -i "$audio" -t 2 -c:v libx264 -pix_fmt yuv420p \
  -c:a aac -shortest "$site/clip.mp4" &&
ffmpeg -nostdin -loglevel error -f lavfi -i "$video" -f lavfi -i "$audio" -t 2 -c:v libvpx -c:a libvorbis \
  -shortest "$site/clip.webm" &&
ffmpeg -nostdin -loglevel error -f lavfi -i "$video" -t 2 -c:v flv1 "$site/clip.flv" &&
ffmpeg -nostdin -loglevel error -f lavfi -i "$audio" -t 2 -c:a libmp3lame "$site/song.mp3" &&
ffmpeg -nostdin -loglevel error -f lavfi -i "$audio" -t 1 -c:a pcm_s16le "$site/sound.wav" &&
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=160x120:rate=10" -t 1 -c:v libvpx "$site/element.webm" &&
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=880" -t 1 -c:a libmp3lame "$site/element.mp3" ||
  { echo "ffmpeg could not make the media files"; exit 1; }
cp "$site/clip.mp4" "$site/copy.mp4"
# An uncompressed SWF header with an empty movie: small enough to be kept
# inline in its record.
printf 'FWS\x0a\x15\x00\x00\x00\x78\x00\x05\x5f\x00\x00\x0f\xa0\x00\x00\x18\x01\x00' > "$site/game.swf"
fetched=(clip.mp4 copy.mp4 clip.webm clip.flv song.mp3 sound.wav game.swf)
cat > "$site/index.html" <<'HTML'
<!doctype html>
<html><body>
<video id="video" src="element.webm" preload="auto" autoplay muted></video>
<audio id="audio" src="element.mp3" preload="auto" autoplay muted></audio>
<script>
const names = ["clip.mp4", "copy.mp4", "clip.webm", "clip.flv", "song.mp3", "sound.wav", "game.swf"];
const loads = names.map(n => fetch(n).then(r => r.arrayBuffer()).then(b => n + ":" + b.byteLength, () => n + ":error"));
for (const e of [document.getElementById("video"), document.getElementById("audio")])
  loads.push(new Promise(done => {
    if (e.readyState >= 4) done(e.id + ":ready");
    e.addEventListener("canplaythrough", () => done(e.id + ":ready"));
    e.addEventListener("error", () => done(e.id + ":error"));
    setTimeout(() => done(e.id + ":waiting"), 20000);
  }));
Promise.all(loads).then(results => fetch("done?" + results.join(",")));
</script>
</body></html>
HTML

state=$work/state
mkdir -p "$state"
start_site "$site" "$state"

# --- the browser --------------------------------------------------------
home=$work/home
mkdir -p "$home"
export HOME=$home XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
cache=$XDG_CACHE_HOME/epiphany

# Whether WebKit has stored a record of every fetched file (it writes them
# a moment after each load).
all_stored() {
  python3 - "$cache" "$base" "${fetched[@]}" <<'PY'
import glob, sys
cache, base, names = sys.argv[1], sys.argv[2], sys.argv[3:]
data = b""
for path in glob.glob(cache + "/WebKitCache/Version */Records/*/Resource/*"):
    if not path.endswith("-blob"):
        try:
            data += open(path, "rb").read()
        except OSError:
            pass
sys.exit(0 if all((base + "/" + n).encode() in data for n in names) else 1)
PY
}

setsid dbus-run-session -- epiphany "$base/index.html" > "$work/epiphany.log" 2>&1 &
session=$!
browser_pgid=$session
pid=""
browser_main() { pid=$(pgrep -P "$session" -x epiphany | head -n 1); [ -n "$pid" ]; }
wait_for 30 browser_main || fail "epiphany did not start under the session bus"
if ! wait_for 120 test -e "$state/done"; then
  fail "the page did not report its loads within 120 s"
  tail -n 20 "$work/epiphany.log" "$work/site.log"
else
  echo "page: $(cat "$state/done")"
fi
wait_for 60 all_stored || fail "WebKit did not store every fetched file within 60 s"
echo "processes of GNOME Web: $(pgrep -g "$browser_pgid" -a | awk '{print $2}' | sed 's,.*/,,' | sort -u | tr '\n' ' ')"
# GNOME Web's own processes: the browser and WebKit's network and web
# processes (their names as the kernel keeps them, 15 characters).
no_browser_left() {
  local p
  for p in $(pgrep -g "$browser_pgid"); do
    case $(cat "/proc/$p/comm" 2>/dev/null) in epiphany|WebKitNetworkPr|WebKitWebProces) return 1 ;; esac
  done
  return 0
}
# Closed as a user closes it: Ctrl+Q in its window (focused directly: the
# virtual display has no window manager to activate it).
window=$(xdotool search --pid "$pid" --class epiphany 2>/dev/null | tail -n 1)
if [ -n "$window" ]; then
  xdotool windowfocus --sync "$window" 2>/dev/null && xdotool key --clearmodifiers ctrl+q 2>/dev/null
fi
if ! wait_for 20 no_browser_left; then
  echo "note: Ctrl+Q did not close GNOME Web; SIGTERM"
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
  wait_for 40 no_browser_left || fail "GNOME Web did not end within 60 s"
fi
kill -TERM -- "-$browser_pgid" 2>/dev/null  # the session bus
wait "$session" 2>/dev/null
browser_pgid=""
ls "$cache/WebKitCache" | sed 's/^/cache holds: /'

# --- the scan -----------------------------------------------------------
check_listing() {
  local label=$1
  shift
  local listing
  if ! listing=$("$scan" webkit "$@" 2>"$work/scan.err"); then
    fail "$label: vantrel-scan failed: $listing $(cat "$work/scan.err")"
    return
  fi
  [ -s "$work/scan.err" ] && echo "$label notes: $(cat "$work/scan.err")"
  echo "$label listing:"
  echo "$listing" | sed 's/^/  /'
  local n=0 category url size file
  declare -A seen=()
  while IFS=$'\t' read -r -u 3 category url size _ file; do
    n=$((n + 1))
    local name=${url##*/}
    [ "${url%/*}" = "$base" ] || { fail "$label: unexpected URL $url"; continue; }
    [ -z "${seen[$name]:-}" ] || fail "$label: $name listed twice"
    seen[$name]=$category
    local expected
    case $name in
      clip.mp4|copy.mp4|clip.webm|clip.flv) expected=video ;;
      song.mp3|sound.wav) expected=sound ;;
      game.swf) expected=swf ;;
      element.webm|element.mp3) echo "note: $name, which a media element loaded, is kept"; continue ;;
      *) fail "$label: unexpected file $name"; continue ;;
    esac
    [ "$category" = "$expected" ] || fail "$label: $name listed as $category, not $expected"
    [ "$size" = "$(stat -c %s "$site/$name")" ] || fail "$label: $name size $size, served $(stat -c %s "$site/$name")"
    rm -f "$work/saved"
    if ! "$scan" webkit "$@" --save "$n" "$work/saved" 2>/dev/null; then
      fail "$label: could not save $name"
      continue
    fi
    cmp -s "$site/$name" "$work/saved" || fail "$label: saved $name differs from the served file"
  done 3<<< "$listing"
  for name in "${fetched[@]}"; do
    [ -n "${seen[$name]:-}" ] || fail "$label: $name not listed"
  done
}
check_listing "named folder" --cache-folder "$cache"
check_listing "default folder"

end_checks
