#!/usr/bin/env bash
# The Debian package: built by scripts/package from this build, its fields
# and contents read back by dpkg-deb, lintian finds no error, and the
# program unpacked from it starts on a display of its own.
#   package_test.sh <source folder> <build folder>
set -euo pipefail
if [ -z "${VIMBLE_PACKAGE_TEST_DISPLAY:-}" ]; then
  export VIMBLE_PACKAGE_TEST_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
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

deb=$("$src/scripts/package" --build "$build" --out "$tmp/out")
version=$(sed -n 's/^project(vimble VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "vimble_${version}_${arch}.deb" ] || fail "named $(basename "$deb")"

# Fields.
[ "$(dpkg-deb -f "$deb" Package)" = vimble ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 pkexec; do
  grep -q "\b$need\b" <<<"$depends" || fail "Depends lacks $need: $depends"
done

# Contents: the program, its desktop entry, icons and metainfo, the
# Debian documents; everything owned by root.
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/vimble ./usr/share/applications/com.morvikstead.vimble.desktop \
  ./usr/share/icons/hicolor/128x128/apps/com.morvikstead.vimble.png \
  ./usr/share/metainfo/com.morvikstead.vimble.metainfo.xml \
  ./usr/share/doc/vimble/copyright ./usr/share/doc/vimble/changelog.gz; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
if grep -v ' root/root ' <<<"$contents" | grep -q .; then fail "files not owned by root"; fi

# The release manifest for it, signed by scripts/release with a fresh key:
# minisign itself accepts the signature, and the manifest names the package.
if command -v minisign >/dev/null; then
  minisign -G -W -f -q -p "$tmp/key.pub" -s "$tmp/key.key"
  manifest=$("$src/scripts/release" "$deb" --key "$tmp/key.key" --url "https://example.org/$(basename "$deb")" \
    --notes "EN: notes" --out "$tmp/latest.json")
  python3 - "$manifest" "$version" "$tmp/sig" <<'PY'
import base64, json, sys
m = json.load(open(sys.argv[1]))
assert m["version"] == sys.argv[2], m
(key, entry), = m["platforms"].items()
assert key.startswith("linux-") and key.endswith("-deb"), key
open(sys.argv[3], "wb").write(base64.b64decode(entry["signature"]))
PY
  minisign -V -q -p "$tmp/key.pub" -m "$deb" -x "$tmp/sig" || fail "minisign refused the release's signature"
  grep -q "^trusted comment: .*version:$version\b" "$tmp/sig" || fail "the signature names no version"
fi

# Lintian: no errors.
if ! command -v lintian >/dev/null; then
  echo "SKIPPED: lintian is not installed (scripts/deps.sh installs it)"
  exit 0
fi
lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian.txt" 2>&1 || {
  cat "$tmp/lintian.txt"
  fail "lintian found errors"
}
grep '^E:' "$tmp/lintian.txt" && fail "lintian errors"

# The program from the package starts and shows its window.
mkdir -p "$tmp/unpacked" "$tmp"/{home,data,cache,config,runtime}
chmod 700 "$tmp/runtime"
dpkg-deb -x "$deb" "$tmp/unpacked"
HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" \
  XDG_RUNTIME_DIR="$tmp/runtime" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory LANG=C.UTF-8 \
  VIMBLE_UPDATE_ENDPOINT=http://127.0.0.1:9/vimble/latest.json \
  "$tmp/unpacked/usr/bin/vimble" >"$tmp/out.log" 2>&1 &
pid=$!
timeout 60 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null || {
  cat "$tmp/out.log"
  fail "the unpacked program showed no window"
}
echo "PASS: $(basename "$deb")"
