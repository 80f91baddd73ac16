#!/usr/bin/env bash
# `cmake --install` puts the program, its desktop entry, icons and metainfo
# where a Linux desktop finds them, and the entry runs the installed program
# and names the installed icon. Two ways to install: into a staging DESTDIR
# (as packagers do) and to a prefix given at install time (as a user installing
# into ~/.local does), here one that holds a blank; a prefix no entry can run
# from is refused.
#   install_test.sh <build folder> <configured prefix>
set -euo pipefail
build="$1"
configured_prefix="$2"
id=com.morvikstead.vimble
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "FAIL ($case): $*"
  failures=$((failures + 1))
}

# The width and height of a PNG file, from its header.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

check_tree() {  # <root of the installed tree> <prefix the entry must run from>
  local root="$1" prefix="$2"
  local entry="$root/share/applications/$id.desktop"
  [ -x "$root/bin/vimble" ] || fail "no program at bin/vimble"
  [ -f "$entry" ] || { fail "no desktop entry at share/applications/$id.desktop"; return; }
  [ -f "$root/share/metainfo/$id.metainfo.xml" ] || fail "no metainfo at share/metainfo"
  local size
  for size in 16 24 32 48 64 128 256 512; do
    local png="$root/share/icons/hicolor/${size}x${size}/apps/$id.png"
    if [ ! -f "$png" ]; then
      fail "no ${size} px icon"
    elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
      fail "the ${size} px icon is $(png_size "$png")"
    fi
  done
  [ -f "$root/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"

  # The Exec= line runs the installed program (quoted when its path needs
  # it), the Icon= line names the installed icons.
  local exec icon want
  exec=$(sed -n 's/^Exec=//p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  want="$prefix/bin/vimble"
  [[ "$want" == *" "* ]] && want="\"$want\""
  [ "$exec" = "$want" ] || fail "Exec=$exec, expected Exec=$want"
  [ "$icon" = "$id" ] || fail "Icon=$icon, expected Icon=$id"
  desktop-file-validate "$entry" || fail "the installed entry is not valid"
}

case="DESTDIR"
DESTDIR="$tmp/dest" cmake --install "$build" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install failed"; }
check_tree "$tmp/dest$configured_prefix" "$configured_prefix"

case="--prefix"
prefix="$tmp/my home/.local"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install failed"; }
check_tree "$prefix" "$prefix"

# A launcher looks up the program named by Exec= before it expands "%%", so
# no entry can run a program under a path with '%': the install refuses it.
case="--prefix with %"
prefix="$tmp/100%"
if cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  fail "installed an entry that no launcher can run"
fi
grep -q "holds '%'" "$tmp/install.log" || fail "no text saying why: $(cat "$tmp/install.log")"
[ ! -e "$prefix/share/applications/$id.desktop" ] || fail "wrote the entry anyway"

[ "$failures" -eq 0 ] || exit 1
echo "installed as expected"
