#!/usr/bin/env bash
# The Debian package as a user gets it. Builds vantrel_<version>_amd64.deb
# from the build folder (cpack), checks it with lintian (no error, no
# warning), checks what it holds (desktop entry, AppStream metainfo,
# stripped binaries, the copyright file against the players' lock file) and
# runs the scanner from the unpacked package as from any prefix.
#
# With --install (CI only: it needs root and changes the system while it
# runs) it then installs the package with apt-get, runs the installed
# programs (vantrel-scan on a fixture cache, vantrel under Xvfb with a tray
# host until its icon shows, its window and preview pane), reads
# `man vantrel-scan`, purges the package and whatever apt-get installed with
# it, and shows that nothing of it is left in /usr and that the purge did
# not touch the home the programs ran in. It refuses to run where Vantrel is
# installed already: that installation is a user's, not this check's.
#
# Usage: tests/package/check.sh [--install] [BUILD_FOLDER]   (default: build)
# The build folder must hold a complete build (./test --no-test makes one).
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD

install=0
if [ "${1:-}" = "--install" ]; then install=1; shift; fi
build=$(cd "${1:-build}" && pwd)

step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

if [ "$install" -eq 1 ]; then
  [ "$(id -u)" -eq 0 ] ||
    fail "--install installs and purges a system package: run it as root on a CI machine (.ci/run does), or leave out --install"
  if dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q "installed"; then
    fail "the package vantrel is installed on this machine: this check installs and purges its own, and leaves a user's installation alone"
  fi
  # Slim container images tell dpkg to leave out every manual page.
  if grep -rqsE '^path-exclude=?/usr/share/man' /etc/dpkg/dpkg.cfg.d/; then
    fail "dpkg on this machine leaves out manual pages (/etc/dpkg/dpkg.cfg.d): man vantrel-scan cannot be checked here"
  fi
  for program in /usr/bin/vantrel /usr/bin/vantrel-scan; do
    [ ! -e "$program" ] || fail "$program exists: this check would replace and then remove it"
  done
fi

work=$(mktemp -d)
installed_packages_before=""
cleanup() {
  local status=$?
  if [ "$install" -eq 1 ] && [ -n "$installed_packages_before" ]; then
    # On any failure too: the machine is left with the packages it had.
    remove_installed || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# Purges the package and every package apt-get installed along with it.
remove_installed() {
  local added
  dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' | awk '$4 == "installed" {print $1}' | sort \
    > "$work/packages-after"
  added=$(comm -13 "$work/packages-before" "$work/packages-after" | tr '\n' ' ')
  installed_packages_before=""
  if [ -n "${added// }" ]; then
    echo "-- purging what the check installed: $added"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $added >"$work/purge.log" 2>&1 ||
      { cat "$work/purge.log" >&2; return 1; }
  fi
}

step "package (cpack -G DEB in $build)"
rm -f "$build"/vantrel_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
version=$(sed -n 's/^#define VANTREL_VERSION "\(.*\)"$/\1/p' "$build/generated/vantrel/Config.h")
deb="$build/vantrel_${version}_amd64.deb"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$build"/*.deb 2>/dev/null)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
echo "$(basename "$deb"): $(du -h "$deb" | cut -f1)"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

step "lintian (errors and warnings fail; infos are listed)"
lintian_status=0
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v "^running with root privileges" "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian"

step "contents"
tree="$work/unpacked"
dpkg-deb -x "$deb" "$tree"
for path in usr/bin/vantrel usr/bin/vantrel-scan usr/share/applications/vantrel.desktop \
            usr/share/icons/hicolor/scalable/apps/vantrel.svg usr/share/vantrel/players/preview.js \
            usr/share/man/man1/vantrel.1.gz usr/share/man/man1/vantrel-scan.1.gz \
            usr/share/bash-completion/completions/vantrel-scan usr/share/doc/vantrel/copyright \
            usr/share/doc/vantrel/changelog.gz; do
  [ -f "$tree/$path" ] || fail "the package has no /$path"
done
for size in 16 22 24 32 48 64 128 256; do
  icon="$tree/usr/share/icons/hicolor/${size}x${size}/apps/vantrel.png"
  file -b "$icon" | grep -q "PNG image data, $size x $size" || fail "no ${size}x${size} PNG icon: $(file -b "$icon")"
done
ls "$tree"/usr/lib/*/vantrel/libvantrel_pane.so >/dev/null || fail "the package has no preview pane library"
while IFS= read -r -d '' elf; do
  description=$(file -b "$elf")
  case "$description" in
    ELF*"not stripped"*) fail "not stripped: /${elf#"$tree"/}" ;;
    ELF*) echo "stripped: /${elf#"$tree"/}" ;;
  esac
done < <(find "$tree/usr/bin" "$tree/usr/lib" -type f -print0)
desktop-file-validate "$tree/usr/share/applications/vantrel.desktop" || fail "desktop-file-validate"
# No network: the screenshots' address is not this check's to reach.
appstreamcli validate --no-net "$tree"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
grep -q "<launchable type=\"desktop-id\">vantrel.desktop</launchable>" "$tree"/usr/share/metainfo/*.metainfo.xml ||
  fail "the metainfo does not launch vantrel.desktop"
grep -q "<release version=\"$version\"" "$tree"/usr/share/metainfo/*.metainfo.xml ||
  fail "the metainfo has no release $version"
zcat "$tree/usr/share/doc/vantrel/changelog.gz" | head -n 1 | grep -q "^vantrel ($version)" ||
  fail "the changelog does not begin with version $version"
# Every npm package of the lock file is named, with its version and licence.
python3 - "$source_dir/players/package-lock.json" "$tree/usr/share/doc/vantrel/copyright" <<'EOF'
import json, sys
packages = json.load(open(sys.argv[1]))["packages"]
copyright = open(sys.argv[2], encoding="utf-8").read()
missing = []
for key, package in packages.items():
    if not key.startswith("node_modules/"):
        continue
    name = key.rsplit("node_modules/", 1)[1]
    line = "npm package %s %s, licence %s" % (name, package["version"], package["license"])
    print(("named: " if line in copyright else "MISSING: ") + line)
    if line not in copyright:
        missing.append(name)
sys.exit(1 if missing else 0)
EOF

# The programs' own homes: nothing here reads or writes the user's.
home="$work/home"
mkdir -p "$home"
run_as_user() {
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
      XDG_DATA_HOME="$home/.local/share" "$@"
}
fixture="$work/fixture/cache2"
if [ ! -x "$build/tests/package/write_firefox_fixture" ]; then
  cmake --build "$build" --target write_firefox_fixture >"$work/fixture.log" 2>&1 ||
    { cat "$work/fixture.log" >&2; fail "building the fixture writer"; }
fi
"$build/tests/package/write_firefox_fixture" "$fixture" > "$work/fixture-urls"

# The scan of the fixture lists exactly its media files.
check_scan() {
  local scan=$1
  run_as_user "$scan" firefox --cache-folder "$fixture" > "$work/scan.out" || fail "$scan firefox --cache-folder"
  cat "$work/scan.out"
  cut -f2 "$work/scan.out" | sort > "$work/scan-urls"
  sort "$work/fixture-urls" | cmp -s - "$work/scan-urls" || fail "$scan did not list the fixture's media files"
}

step "the unpacked package as an install prefix"
[ "$("$tree/usr/bin/vantrel-scan" --version)" = "vantrel-scan $version" ] || fail "unpacked vantrel-scan --version"
check_scan "$tree/usr/bin/vantrel-scan"

if [ "$install" -eq 0 ]; then
  echo "Package checks passed (without installing; --install, as root on CI, installs it)."
  exit 0
fi

step "apt-get install ./$(basename "$deb")"
dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' | awk '$4 == "installed" {print $1}' | sort \
  > "$work/packages-before"
installed_packages_before=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install"; }
dpkg-query -L vantrel > "$work/files"
echo "$(wc -l < "$work/files") paths installed"

step "the installed vantrel-scan"
[ "$(command -v vantrel-scan)" = /usr/bin/vantrel-scan ] || fail "vantrel-scan is not /usr/bin/vantrel-scan"
[ "$(vantrel-scan --version)" = "vantrel-scan $version" ] || fail "vantrel-scan --version: $(vantrel-scan --version)"
[ "$(vantrel --version)" = "vantrel $version" ] || fail "vantrel --version"
check_scan vantrel-scan

step "man vantrel-scan"
MANPAGER=cat MANWIDTH=80 man vantrel-scan > "$work/man.txt" 2>&1 || { cat "$work/man.txt" >&2; fail "man vantrel-scan"; }
head -n 12 "$work/man.txt"
grep -q -- "--cache-folder" "$work/man.txt" || fail "the manual page does not describe --cache-folder"
grep -q "vantrel-scan $version" "$work/man.txt" || fail "the manual page is not of version $version"
MANPAGER=cat man vantrel >/dev/null 2>&1 || fail "man vantrel"

step "bash completion"
# (The loader answers 124, "try again", once it has loaded a completion.)
bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader vantrel-scan
         complete -p vantrel-scan' || fail "bash-completion does not find the completion of vantrel-scan"

step "the installed vantrel under Xvfb with a tray host"
cat > "$work/desktop.sh" <<'EOF'
#!/usr/bin/env bash
# On the private display: start the installed program, wait for its icon in
# the tray host, click it, wait for the window's preview pane (the library
# from the installation, mapped into the process), then close the program.
set -euo pipefail
work=$1
icon_rect() {
  # The first window of at least 8x8 inside the tray host's panel: the icon.
  xwininfo -root -tree 2>/dev/null | awk '
    /\("panel" "trayer"\)/ { match($0, /[^ ]/); indent = RSTART; inside = 1; next }
    inside { match($0, /[^ ]/); if (RSTART <= indent) exit
             if (match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+/)) {
               split(substr($0, RSTART, RLENGTH), p, /[x+ ]+/)
               if (p[1] >= 8 && p[2] >= 8) { print p[1], p[2], p[5], p[6]; exit } } }'
}
[ -z "$(icon_rect)" ] || { echo "the tray holds an icon before vantrel started" >&2; exit 1; }
vantrel >"$work/vantrel.log" 2>&1 &
pid=$!
rect=""
for _ in $(seq 1 300); do
  rect=$(icon_rect)
  [ -n "$rect" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/vantrel.log" >&2; echo "vantrel ended" >&2; exit 1; }
  sleep 0.2
done
[ -n "$rect" ] || { echo "no icon of vantrel in the tray" >&2; exit 1; }
echo "icon in the tray: ${rect}"
read -r w h x y <<< "$rect"
pane=""
for _ in $(seq 1 20); do
  xdotool mousemove --sync $((x + w / 2)) $((y + h / 2)) click 1
  for _ in $(seq 1 50); do
    pane=$(grep -o '/[^ ]*libvantrel_pane\.so' "/proc/$pid/maps" | head -n 1 || true)
    [ -n "$pane" ] && break 2
    sleep 0.2
  done
done
[ -n "$pane" ] || { cat "$work/vantrel.log" >&2; echo "the window's preview pane was not loaded" >&2; exit 1; }
echo "preview pane loaded from $pane"
case "$pane" in
  /usr/lib/*/vantrel/libvantrel_pane.so) ;;
  *) echo "the installed vantrel loaded a pane that is not the installation's" >&2; exit 1 ;;
esac
vantrel Close
wait "$pid"
EOF
run_as_user bash "$source_dir/tests/gui/with-display.sh" --tray bash "$work/desktop.sh" "$work" ||
  fail "the installed vantrel on a desktop"
entry="$home/.config/autostart/Vantrel.desktop"
[ -f "$entry" ] || fail "the installed vantrel wrote no autostart entry"
grep -qx 'Exec="/usr/bin/vantrel"' "$entry" || fail "the autostart entry does not run /usr/bin/vantrel: $(cat "$entry")"
echo "autostart entry: $(grep '^Exec=' "$entry")"

step "purge"
# The home the programs ran in, as the purge finds it.
snapshot_home() { (cd "$home" && find . -printf '%p %y %s %m %T@\n' | sort); }
snapshot_home > "$work/home-before"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vantrel >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "apt-get purge vantrel"; }
remove_installed
! dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q "installed" || fail "vantrel is still installed"
left=0
while IFS= read -r path; do
  # Folders the package shared with others (/usr/share/man/man1, ...) stay.
  if [ -e "$path" ] && [ ! -d "$path" ]; then echo "left behind: $path" >&2; left=1; fi
done < "$work/files"
for folder in /usr/share/vantrel /usr/share/doc/vantrel /usr/lib/*/vantrel; do
  if [ -e "$folder" ]; then echo "left behind: $folder" >&2; left=1; fi
done
found=$(find /usr -iname '*vantrel*' 2>/dev/null | head)
[ -z "$found" ] || { echo "left behind in /usr: $found" >&2; left=1; }
[ "$left" -eq 0 ] || fail "the purge left files in /usr"
echo "nothing of the package is left in /usr"
snapshot_home > "$work/home-after"
diff "$work/home-before" "$work/home-after" || fail "the purge changed the user's home"
echo "the purge left the user's home as it was ($(wc -l < "$work/home-after") entries)"
echo "Package checks passed."
