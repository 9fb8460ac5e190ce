#!/usr/bin/env bash
# Streams as today's sites deliver them, through the real browsers. A small
# site on 127.0.0.1 serves two pages: an HLS stream (a master playlist, a
# media playlist and MPEG-TS segments) played by hls.js, and a DASH stream
# (a manifest, video and audio as separate representations of fMP4 chunks)
# played by dash.js; both players are the npm packages pinned by this
# folder's lock file, the media is made here with ffmpeg. Debian's
# firefox-esr and chromium each play both pages until the whole stream is
# buffered, and close. Then, for each browser:
#   - the cache holds every playlist, manifest and piece whole (what the
#     assembler works from), as vantrel-scan --all-types lists them;
#   - vantrel-scan lists one stream per page and none of its pieces on
#     their own, and each saved stream decodes to the full duration with
#     picture and sound.
# The browsers run inside a D-Bus session bus, as on every desktop.
#
# Usage: streams_real_browser.sh VANTREL_SCAN DECODE_MEDIA NODE_MODULES [firefox|chromium]...
# Exit 77 (skipped) when a browser, ffmpeg, python3 or dbus-run-session is missing.
set -uo pipefail

scan=$1
decode=$2
modules=$3
shift 3
browsers=("$@")
[ ${#browsers[@]} -gt 0 ] || browsers=(firefox chromium)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/real_browser_common.sh"

require_tools ffmpeg python3 dbus-run-session
for browser in "${browsers[@]}"; do
  case $browser in
    firefox) require_tools firefox-esr ;;
    chromium) require_tools chromium ;;
    *) echo "unknown browser $browser"; exit 2 ;;
  esac
done

begin_work

# --- the site -----------------------------------------------------------
seconds=16
site=$work/site
mkdir -p "$site"
cp "$here/site/"*.html "$site/"
cp "$modules/hls.js/dist/hls.min.js" "$modules/dashjs/dist/modern/umd/dash.all.min.js" "$site/" ||
  { echo "the players are not installed in $modules (the build runs npm ci)"; exit 1; }

# A key frame every 2 s, so that each 2-second segment starts with one.
source_args=(-f lavfi -i "testsrc=size=160x120:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000"
             -t "$seconds" -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -keyint_min 50
             -sc_threshold 0 -c:a aac -b:a 64k)
ffmpeg -nostdin -loglevel error "${source_args[@]}" -f hls -hls_time 2 -hls_playlist_type vod \
  -hls_segment_filename "$site/seg_%03d.ts" -master_pl_name master.m3u8 "$site/playlist.m3u8" &&
ffmpeg -nostdin -loglevel error "${source_args[@]}" -f dash -seg_duration 2 -use_template 1 -use_timeline 1 \
  -adaptation_sets "id=0,streams=v id=1,streams=a" -init_seg_name 'init-$RepresentationID$.m4s' \
  -media_seg_name 'chunk-$RepresentationID$-$Number%05d$.m4s' "$site/manifest.mpd" ||
  { echo "ffmpeg could not make the streams"; exit 1; }
(cd "$site" && ls master.m3u8 playlist.m3u8 seg_*.ts) > "$work/hls-files"
(cd "$site" && ls manifest.mpd init-*.m4s chunk-*.m4s) > "$work/dash-files"
echo "site: $(grep -c '^seg_' "$work/hls-files") TS segments; $(grep -c '^chunk-' "$work/dash-files") DASH chunks in" \
  "$(grep -c '^init-' "$work/dash-files") representations"

state=$work/state
mkdir -p "$state"
start_site "$site" "$state"

# Firefox: a fresh profile that keeps a disk cache and lets media play and
# the page close the window; closed by the page, the way a user closes it.
run_firefox() {
  local profile=$1
  mkdir -p "$profile" "$work/firefox-home/runtime"
  chmod 700 "$work/firefox-home/runtime"
  cat > "$profile/user.js" <<'EOF'
user_pref("browser.cache.disk.enable", true);
user_pref("browser.cache.disk.smart_size.enabled", false);
user_pref("browser.cache.disk.capacity", 256000);
user_pref("media.autoplay.default", 0);
user_pref("media.autoplay.blocking_policy", 0);
user_pref("dom.allow_scripts_to_close_windows", true);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.page", 0);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
EOF
  HOME=$work/firefox-home XDG_CACHE_HOME=$work/firefox-home/cache XDG_CONFIG_HOME=$work/firefox-home/config \
  XDG_RUNTIME_DIR=$work/firefox-home/runtime MOZ_HEADLESS=1 MOZ_CRASHREPORTER_DISABLE=1 \
    setsid dbus-run-session -- firefox-esr --headless --no-remote --profile "$profile" "$base/index.html" \
    > "$work/firefox.log" 2>&1 &
  browser_pgid=$!
  wait_for_pages firefox
  touch "$state/close"
  if ! wait_for 60 no_browser_left; then
    fail "firefox: did not close its window within 60 s; ended by SIGTERM"
    kill -TERM -- "-$browser_pgid" 2>/dev/null
    wait_for 30 no_browser_left || kill -KILL -- "-$browser_pgid" 2>/dev/null
  fi
  wait "$browser_pgid" 2>/dev/null
  browser_pgid=""
  rm -f "$state/close"
}

# Chromium: headless with a fresh profile, closed as a user closes it
# (SIGTERM to the browser process, then every process of it gone).
run_chromium() {
  start_chromium --user-data-dir="$1" "$base/index.html"
  wait_for_pages chromium
  stop_chromium
}

wait_for_pages() {
  local browser=$1
  rm -f "$state/done"
  if ! wait_for 180 test -e "$state/done"; then
    fail "$browser: the pages did not buffer their streams within 180 s"
    tail -n 30 "$work/$browser.log"
    grep -v ' 200 \| 206 ' "$work/site.log" | tail -n 10
  else
    local pages
    pages=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(open(sys.argv[1]).read()))' "$state/done")
    echo "$browser pages: $pages"
    [[ $pages == *hls=buffered* && $pages == *dash=buffered* ]] ||
      fail "$browser: a page did not play its stream"
  fi
}

# What the cache holds now: every playlist, manifest and piece served, whole.
check_cache() {
  local browser=$1 folder=$2
  local listing
  if ! listing=$("$scan" "$browser" --cache-folder "$folder" --all-types --json 2>&1); then
    fail "$browser: vantrel-scan --all-types failed: $listing"
    return
  fi
  python3 - "$base" "$site" "$work/hls-files" "$work/dash-files" <<EOF || fail "$browser: the cache does not hold every piece"
import json, os, sys
base, site = sys.argv[1], sys.argv[2]
entries = {}
for line in """$listing""".splitlines():
    try:
        e = json.loads(line)
    except ValueError:
        continue
    entries.setdefault(e.get("url"), []).append(e)
missing = []
for list_file in sys.argv[3:5]:
    for name in open(list_file).read().split():
        size = os.path.getsize(os.path.join(site, name))
        found = [e for e in entries.get(base + "/" + name, []) if e.get("size") == size and not e.get("partial")]
        if not found:
            missing.append("%s (%d bytes; listed: %s)" % (name, size, entries.get(base + "/" + name)))
print("cache: %d entries; every piece of both streams whole" % len(entries) if not missing else
      "cache lacks: " + "; ".join(missing))
sys.exit(1 if missing else 0)
EOF
}

# One stream per page, no piece on its own, each saved stream plays whole.
check_streams() {
  local browser=$1 folder=$2
  local listing
  if ! listing=$("$scan" "$browser" --cache-folder "$folder" --json 2>&1); then
    fail "$browser: vantrel-scan failed: $listing"
    return
  fi
  echo "$browser listing: $(echo "$listing" | grep -c .) lines; the streams:"
  echo "$listing" | grep '"stream"' | sed 's/^/  /'
  local checks
  checks=$(python3 - "$base" "$work/hls-files" "$work/dash-files" <<EOF
import json, sys
base = sys.argv[1]
hls = open(sys.argv[2]).read().split()
dash = open(sys.argv[3]).read().split()
listed = [json.loads(line) for line in """$listing""".splitlines() if line.strip()]
problems = []
streams = {kind: [e for e in listed if e.get("stream") == kind] for kind in ("hls", "dash")}
pieces = {"hls": [n for n in hls if n.endswith(".ts")], "dash": [n for n in dash if n.startswith("chunk-")]}
inits = {"hls": [], "dash": [n for n in dash if n.startswith("init-")]}
for kind, found in streams.items():
    if len(found) != 1:
        problems.append("%d %s streams listed, not 1" % (len(found), kind))
        continue
    e = found[0]
    if not (pieces[kind] and len(pieces[kind]) <= e.get("pieces", -1) <= len(pieces[kind]) + len(inits[kind])):
        problems.append("%s stream has %s pieces; the site served %d" % (kind, e.get("pieces"), len(pieces[kind])))
    if e.get("missing") != 0:
        problems.append("%s stream misses %s pieces" % (kind, e.get("missing")))
    if not e.get("url", "").startswith(base + "/"):
        problems.append("%s stream named %s" % (kind, e.get("url")))
    print("save %s %d %s" % (kind, e["number"], e.get("type") or "bin"))
others = [e["url"] for e in listed if "stream" not in e]
if others:
    problems.append("listed on their own: " + ", ".join(others))
for p in problems:
    print("problem " + p)
EOF
)
  local kind number type
  while read -r what kind number type; do
    case $what in
      problem) fail "$browser: $kind $number $type" ;;
      save)
        local saved=$work/saved-$browser-$kind.$type
        if ! "$scan" "$browser" --cache-folder "$folder" --save "$number" "$saved"; then
          fail "$browser: could not save the $kind stream"
          continue
        fi
        local decoded
        decoded=$("$decode" "$saved")
        echo "$browser $kind saved: $(stat -c %s "$saved") bytes, $decoded"
        python3 - "$seconds" <<EOF || fail "$browser: the saved $kind stream does not play whole: $decoded"
import json, sys
d = json.loads('''$decoded''')
want = float(sys.argv[1])
ok = (d["ok"] and d["decode_errors"] == 0 and d["video_codec"] and d["audio_codec"]
      and abs(d["video_seconds"] - want) < 0.5 and abs(d["audio_seconds"] - want) < 0.5)
sys.exit(0 if ok else 1)
EOF
        ;;
    esac
  done <<< "$checks"
}

for browser in "${browsers[@]}"; do
  case $browser in
    firefox)
      run_firefox "$work/firefox-profile"
      cache=$(find "$work/firefox-profile" "$work/firefox-home" -type d -name cache2 2>/dev/null | head -n 1)
      if [ -z "$cache" ]; then
        fail "firefox: no cache2 folder was written"
        continue
      fi
      ;;
    chromium)
      run_chromium "$work/chromium-profile"
      cache=$work/chromium-profile
      ;;
  esac
  check_cache "$browser" "$cache"
  check_streams "$browser" "$cache"
done

end_checks
