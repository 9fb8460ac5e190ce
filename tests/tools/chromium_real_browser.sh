#!/usr/bin/env bash
# The Chromium reader against the real browser. A small site on 127.0.0.1
# serves media made here with ffmpeg: played by media elements (stored as
# ranges) and fetched by a script (stored whole), and one MP4 served half
# and then held, so the browser keeps only part of it. Chromium runs
# headless with a fresh profile, once per cache back end, and is closed the
# way a user closes it (SIGTERM, then every process of it gone). Then
# vantrel-scan must list each served file once with its URL and type, save
# each whole one byte for byte, and list the held one as partial with its
# stored bytes in place. Last, the same browsing under `vantrel-scan --watch`
# (closed only once the watcher has said it sees Chromium) must end in
# Chromium's summary line. Chromium runs inside a D-Bus session bus, as on
# every desktop: there it rewrites its processes' titles into one string.
#
# Usage: chromium_real_browser.sh VANTREL_SCAN [simple|blockfile|watch]...
# Exit 77 (skipped) when chromium, ffmpeg, python3 or dbus-run-session is missing.
set -uo pipefail

scan=$1
shift
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(simple blockfile watch)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/real_browser_common.sh"

require_tools chromium ffmpeg python3 dbus-run-session
begin_work

# --- the site -----------------------------------------------------------
site=$work/site
mkdir -p "$site"
make_media() {
  local video="testsrc=size=160x120:rate=10" audio="sine=frequency=440"
  ffmpeg -nostdin -loglevel error -f lavfi -i "$video" -f lavfi -i "$audio" -t 2 -c:v libx264 -pix_fmt yuv420p \
    -c:a aac -shortest "$site/clip.mp4" &&
  ffmpeg -nostdin -loglevel error -f lavfi -i "$video" -f lavfi -i "$audio" -t 2 -c:v libvpx -c:a libvorbis \
    -shortest "$site/clip.webm" &&
  ffmpeg -nostdin -loglevel error -f lavfi -i "$video" -t 2 -c:v flv1 "$site/clip.flv" &&
  ffmpeg -nostdin -loglevel error -f lavfi -i "$audio" -t 2 -c:a libmp3lame "$site/song.mp3" &&
  ffmpeg -nostdin -loglevel error -f lavfi -i "$audio" -t 1 -c:a pcm_s16le "$site/sound.wav" &&
  # Large enough that the half the server sends is well short of it.
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25" -f lavfi -i "$audio" -t 8 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$site/slow.mp4"
}
make_media || { echo "ffmpeg could not make the media files"; exit 1; }
# An uncompressed SWF header with an empty movie: enough to be served and saved.
printf 'FWS\x0a\x15\x00\x00\x00\x78\x00\x05\x5f\x00\x00\x0f\xa0\x00\x00\x18\x01\x00' > "$site/game.swf"
cat > "$site/index.html" <<'EOF'
<!doctype html>
<html><body>
<video class="whole" id="mp4" src="clip.mp4" preload="auto" autoplay muted></video>
<video class="whole" id="webm" src="clip.webm" preload="auto" autoplay muted></video>
<audio class="whole" id="mp3" src="song.mp3" preload="auto" autoplay muted></audio>
<audio class="whole" id="wav" src="sound.wav" preload="auto" autoplay muted></audio>
<video id="slow" src="slow.mp4" preload="auto" autoplay muted></video>
<script>
// Tells the site when every whole file has arrived (each media element can
// play through, or has failed; each fetch has read its body) and the slow
// one has been left half-way.
const loads = [...document.querySelectorAll(".whole")].map(e => new Promise(done => {
  if (e.readyState >= 4) done(e.id + ":ready");
  e.addEventListener("canplaythrough", () => done(e.id + ":ready"));
  e.addEventListener("error", () => done(e.id + ":error"));
}));
for (const name of ["clip.flv", "game.swf"])
  loads.push(fetch(name).then(r => r.arrayBuffer()).then(b => name + ":" + b.byteLength));
// The slow file is left the way a user leaves a page: its load is stopped,
// which ends the browser's cache entry with the ranges it got.
const slow = document.getElementById("slow");
let progress = 0;
slow.addEventListener("progress", () => progress++);
const pause = ms => new Promise(r => setTimeout(r, ms));
loads.push((async () => {
  while ((await (await fetch("slow-sent")).text()) !== "yes") await pause(200);
  const seen = progress;
  for (let i = 0; i < 50 && progress === seen; i++) await pause(200);
  await pause(500);
  slow.removeAttribute("src");
  slow.load();
  return "slow:left";
})());
Promise.all(loads).then(results => fetch("done?" + results.join(",")));
</script>
</body></html>
EOF

state=$work/state
mkdir -p "$state"
start_site "$site" "$state"

# The bytes the slow answer sends last before it holds: once a cache file
# holds them, the browser has stored what it got.
slow_marker=$work/slow-marker
python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); sys.stdout.buffer.write(d[65536-64:65536])' \
  "$site/slow.mp4" > "$slow_marker"

cache_holds_marker() {
  python3 - "$1" "$slow_marker" <<'EOF'
import os, sys
marker = open(sys.argv[2], "rb").read()
for root, _, files in os.walk(sys.argv[1]):
    for name in files:
        try:
            if marker in open(os.path.join(root, name), "rb").read():
                sys.exit(0)
        except OSError:
            pass
sys.exit(1)
EOF
}

# Runs Chromium over the site until every whole file has arrived and the
# half of the slow one is stored, then closes it and waits until all of its
# processes are gone. $1: the cache folder to watch for the slow bytes; the
# rest: Chromium's extra arguments.
browse() {
  local cache=$1
  shift
  rm -f "$state/done"
  start_chromium "$@" "$base/index.html"
  if ! wait_for 120 test -e "$state/done"; then
    fail "the page did not report its loads within 120 s"
    tail -n 20 "$work/chromium.log" "$work/site.log"
  else
    echo "page: $(cat "$state/done")"
  fi
  wait_for ${MARKER_WAIT:-60} cache_holds_marker "$cache" || echo "note: the held file's bytes were not seen in the cache before closing"
  # On a bus Chromium rewrites its title into one string of its arguments.
  local pid=$chromium_pid
  if [ -n "$pid" ] && [ "$(tr -d '\0' < "/proc/$pid/cmdline" | wc -c)" -ge "$(($(wc -c < "/proc/$pid/cmdline") - 1))" ]; then
    echo "note: chromium's title is one string: $(tr '\0' '|' < "/proc/$pid/cmdline" | cut -c 1-100)..."
  fi
  # A browser closed before anyone watching it has looked is a close no
  # watcher can notice; the watch mode waits here until its watcher has.
  if [ -n "${before_close:-}" ]; then
    wait_for 60 "$before_close" || fail "the watcher did not see Chromium running within 60 s"
  fi
  stop_chromium
}

# Checks the listing of a cache folder ($1) against the site.
check_listing() {
  local folder=$1 label=$2
  local listing
  if ! listing=$("$scan" chromium --cache-folder "$folder" 2>&1); then
    fail "$label: vantrel-scan failed: $listing"
    return
  fi
  echo "$label listing:"
  echo "$listing" | sed 's/^/  /'
  local n=0 line category url size file
  declare -A seen=()
  while IFS=$'\t' read -r -u 3 category url size _ file; do
    n=$((n + 1))
    local name=${url##*/}
    [ "${url%/*}" = "$base" ] || { fail "$label: unexpected URL $url"; continue; }
    [ -z "${seen[$name]:-}" ] || fail "$label: $name listed twice"
    seen[$name]=$category
    local expected
    case $name in
      clip.mp4|clip.webm|clip.flv|slow.mp4) expected=video ;;
      song.mp3|sound.wav) expected=sound ;;
      game.swf) expected=swf ;;
      *) fail "$label: unexpected file $name"; continue ;;
    esac
    [ "$category" = "$expected" ] || fail "$label: $name listed as $category, not $expected"
    local served=$site/$name served_size
    served_size=$(stat -c %s "$served")
    rm -f "$work/saved"
    if ! "$scan" chromium --cache-folder "$folder" --save "$n" "$work/saved"; then
      fail "$label: could not save $name"
      continue
    fi
    if [ "$name" = slow.mp4 ]; then
      local stored=${size%% of *}
      [ "$size" = "$stored of $served_size" ] || fail "$label: slow.mp4 size '$size' is not 'N of $served_size'"
      [ "$stored" -ge 1024 ] && [ "$stored" -lt "$served_size" ] || fail "$label: slow.mp4 stored $stored bytes"
      [ "$(stat -c %s "$work/saved")" = "$served_size" ] || fail "$label: saved slow.mp4 is not $served_size bytes"
      # Every byte saved is the served byte or a zero of a gap, and the
      # file's start (the first range a player asks for) is there.
      python3 - "$served" "$work/saved" <<'EOF' || fail "$label: saved slow.mp4 holds bytes that were not served there"
import sys
served, saved = (open(p, "rb").read() for p in sys.argv[1:3])
ok = saved[:1024] == served[:1024] and all(a == b or b == 0 for a, b in zip(served, saved))
sys.exit(0 if ok else 1)
EOF
    else
      [ "$size" = "$served_size" ] || fail "$label: $name size $size, served $served_size"
      cmp -s "$served" "$work/saved" || fail "$label: saved $name differs from the served file"
    fi
  done 3<<< "$listing"
  for name in clip.mp4 clip.webm clip.flv song.mp3 sound.wav game.swf slow.mp4; do
    [ -n "${seen[$name]:-}" ] || fail "$label: $name not listed"
  done
}

for mode in "${modes[@]}"; do
  case $mode in
    simple)
      data=$work/simple-profile
      browse "$data" --user-data-dir="$data"
      check_listing "$data" "simple cache"
      ;;
    blockfile)
      data=$work/blockfile-profile
      browse "$data" --user-data-dir="$data" --enable-features=DiskCacheBackendExperiment:backend/blockfile
      if [ -e "$data/Default/Cache/Cache_Data/data_1" ]; then
        check_listing "$data" "block-file cache"
      else
        fail "the block-file back end was not used"
      fi
      ;;
    watch)
      home=$work/home
      mkdir -p "$home"
      # Headless Chromium takes a throw-away profile unless given one; the
      # one given is also what Vantrel's options name as Chromium's folder.
      export HOME=$home XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config
      data=$home/chromium-profile
      mkdir -p "$data" "$XDG_CONFIG_HOME/Telvorn Software"
      printf '[Options]\nChromiumCachePath=%s\n' "$data" > "$XDG_CONFIG_HOME/Telvorn Software/Vantrel.conf"
      "$scan" --watch > "$work/watch.out" 2> "$work/watch.err" &
      watcher_pid=$!
      wait_for 20 grep -q watching "$work/watch.err" || fail "the watcher did not start"
      watcher_saw_chromium() { grep -q '^vantrel-scan: Chromium is running$' "$work/watch.err"; }
      before_close=watcher_saw_chromium
      browse "$data" --user-data-dir="$data"
      before_close=""
      chromium_summary() { grep -q '^Chromium: ' "$work/watch.out"; }
      if wait_for 180 chromium_summary; then
        summary=$(grep '^Chromium: ' "$work/watch.out" | head -n 1)
        echo "watch: $summary"
        [ "$summary" = "Chromium: 4 video, 2 sound, 1 SWF" ] || fail "watch summary '$summary'"
      else
        fail "no Chromium summary within 180 s of its end; the watcher said: $(cat "$work/watch.out" "$work/watch.err")"
      fi
      kill -INT "$watcher_pid"
      wait "$watcher_pid" || fail "the watcher did not end cleanly"
      watcher_pid=""
      ;;
    *) echo "unknown mode $mode"; exit 2 ;;
  esac
done

end_checks
