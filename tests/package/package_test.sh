#!/usr/bin/env bash
# The Debian package as a user gets it: scripts/package builds a release
# tree with Debian's hardening flags and a client id given at build time;
# its fields, contents, checksums, man page and metainfo are read back,
# lintian finds neither error nor warning, scripts/release signs it for
# both kinds of copies, and the program installed with dpkg into a scratch
# root starts on a display of its own with its sign-in button enabled.
#   package_test.sh <source folder> <build folder>
# The release tree lives in <build folder>/package-release, so later runs
# rebuild only what changed; the first one builds the whole program.
set -euo pipefail
if [ -z "${VIMBLE_PACKAGE_TEST_DISPLAY:-}" ]; then
  export VIMBLE_PACKAGE_TEST_DISPLAY=1
  source "$(dirname "$0")/../../scripts/desktop.sh"
  vimble_own_desktop 1280x800x24 "$0" "$@"
  exit 0
fi
src="$1"
build="$2"
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
for tool in lintian readelf minisign; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/deps.sh installs it)"; exit 0; }
done

# The automation channel lets the test read the sign-in view; the rest is
# the release build users get.
client_id=pkgtestclientid0123456789abcde
launcher=()
# Batched (a unity build) when the test tree is (scripts/test): the same
# code, built in less time.
unity=$(sed -n 's/^VIMBLE_UNITY:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
unity=${unity:-OFF}
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
VIMBLE_CLIENT_ID=$client_id CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3} \
  "$src/scripts/package" --tree "$build/package-release" --out "$tmp/out" -- -DVIMBLE_AUTOMATION=ON \
  -DVIMBLE_UNITY="$unity" "${launcher[@]}" \
  >"$tmp/deb-path" 2>"$tmp/build.log" || { tail -n 40 "$tmp/build.log"; fail "scripts/package failed"; }
deb=$(cat "$tmp/deb-path")
version=$(sed -n 's/^project(vimble VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "vimble_${version}_${arch}.deb" ] || fail "named $(basename "$deb")"

# Fields: what the program links and what plays the service's streams.
[ "$(dpkg-deb -f "$deb" Package)" = vimble ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 pkexec gstreamer1.0-plugins-base \
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav; do
  grep -qE "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done

# Contents: the program, its desktop entry, icons, metainfo and man page,
# the Debian documents; everything owned by root.
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/vimble ./usr/share/applications/com.morvikstead.vimble.desktop \
  ./usr/share/icons/hicolor/128x128/apps/com.morvikstead.vimble.png \
  ./usr/share/metainfo/com.morvikstead.vimble.metainfo.xml ./usr/share/man/man1/vimble.1.gz \
  ./usr/share/doc/vimble/copyright ./usr/share/doc/vimble/changelog.gz; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
[ -z "$(grep -v ' root/root ' <<<"$contents" || true)" ] || fail "files not owned by root"

# Installed into a scratch root with dpkg itself: dpkg checks every file
# against the package's md5sums.
root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$tmp/dpkg.log" 2>&1 || {
  cat "$tmp/dpkg.log"
  fail "dpkg could not install the package"
}
[ -s "$root/var/lib/dpkg/info/vimble.md5sums" ] || fail "the package carries no md5sums"
[ "$(wc -l <"$root/var/lib/dpkg/info/vimble.md5sums")" = "$(grep -c '^-' <<<"$contents")" ] ||
  fail "md5sums does not list every file"
dpkg --root="$root" --verify vimble || fail "the installed files differ from their md5sums"
program="$root/usr/bin/vimble"

# Hardening: a position-independent program, read-only relocations bound at
# start, the stack protector and fortified functions.
# (Each report is read whole first: grep -q would end a pipe early.)
header=$(readelf -h "$program")
segments=$(readelf -lW "$program")
dynamic=$(readelf -dW "$program")
symbols=$(readelf -sW --dyn-syms "$program")
grep -q 'Type:.*DYN' <<<"$header" || fail "not position-independent"
grep -q GNU_RELRO <<<"$segments" || fail "no read-only relocations"
grep -qE 'BIND_NOW|FLAGS.*\bNOW\b' <<<"$dynamic" || fail "not bound at start (bind-now)"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
grep -qE '__[a-z_]+_chk@' <<<"$symbols" || fail "no fortified functions"

# The man page names the switches and the files.
man=$(zcat "$root/usr/share/man/man1/vimble.1.gz")
for word in '\-\-hidden' '\-\-test\-popup' '\-\-open=' 'settings.json' 'vimble.log' VIMBLE_CLIENT_ID; do
  grep -qF -- "$word" <<<"$man" || fail "the man page does not mention $word"
done

# The metainfo names this release, with the date of its commit.
date=$(date -u -d "@$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)" +%Y-%m-%d)
grep -q "<release version=\"$version\" date=\"$date\"/>" "$root/usr/share/metainfo/com.morvikstead.vimble.metainfo.xml" ||
  fail "the metainfo has no release $version of $date"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/com.morvikstead.vimble.metainfo.xml" \
    >"$tmp/appstream.txt" 2>&1 || { cat "$tmp/appstream.txt"; fail "appstreamcli refused the metainfo"; }
fi

# The release manifest for it, signed by scripts/release with a fresh key:
# minisign itself accepts the signature, and the manifest offers the package
# to packaged copies and to copies built from source alike.
minisign -G -W -f -q -p "$tmp/key.pub" -s "$tmp/key.key"
manifest=$("$src/scripts/release" "$deb" --key "$tmp/key.key" --url "https://example.org/$(basename "$deb")" \
  --notes "EN: notes" --out "$tmp/latest.json")
python3 - "$manifest" "$version" "$tmp/sig" "$(uname -m)" <<'PY'
import base64, json, sys
m = json.load(open(sys.argv[1]))
assert m["version"] == sys.argv[2], m
machine = {"x86_64": "x86_64", "aarch64": "aarch64", "i686": "x86", "armv7l": "arm"}[sys.argv[4]]
want = {"linux-%s-deb" % machine, "linux-%s" % machine}
assert set(m["platforms"]) == want, (sorted(m["platforms"]), sorted(want))
entries = list(m["platforms"].values())
assert entries[0] == entries[1], entries
open(sys.argv[3], "wb").write(base64.b64decode(entries[0]["signature"]))
PY
minisign -V -q -p "$tmp/key.pub" -m "$deb" -x "$tmp/sig" || fail "minisign refused the release's signature"
grep -q "^trusted comment: .*version:$version\b" "$tmp/sig" || fail "the signature names no version"

# Lintian: neither errors nor warnings.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$tmp/lintian.txt" 2>&1 || {
  cat "$tmp/lintian.txt"
  fail "lintian found errors or warnings"
}
if grep -E '^(E|W):' "$tmp/lintian.txt"; then fail "lintian errors or warnings"; fi

# The installed program starts, shows its window, and its sign-in view
# offers the button, the client id being the one given at build time.
mkdir -p "$tmp"/{home,data,cache,config,runtime}
chmod 700 "$tmp/runtime"
env -u VIMBLE_CLIENT_ID HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
  LANG=C.UTF-8 VIMBLE_UPDATE_ENDPOINT=http://127.0.0.1:9/vimble/latest.json \
  VIMBLE_AUTOMATION_SOCKET="$tmp/automation.sock" "$program" >"$tmp/out.log" 2>&1 &
pid=$!
timeout 60 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null || {
  cat "$tmp/out.log"
  fail "the installed program showed no window"
}
PYTHONPATH="$src/scripts" python3 - "$tmp/automation.sock" <<'PY' || { cat "$tmp/out.log"; fail "the sign-in button is not enabled"; }
import sys
from vimble_automation import Channel
program = Channel(sys.argv[1]).connect()
# The view is drawn once the first state arrived; then the button is
# enabled and the note on the missing client id stays hidden.
program.wait("(() => { const b = document.getElementById('btnLogin'), n = document.getElementById('loginNoClient');"
             " return !!b && !!n && b.offsetParent !== null && !b.disabled && n.hidden; })()", timeout=60)
PY
echo "PASS: $(basename "$deb")"
