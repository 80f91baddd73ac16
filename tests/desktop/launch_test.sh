#!/usr/bin/env bash
# Installed to a prefix, Vimble is found by the launcher under its
# application id; the launcher starts the installed program, whose windows
# carry the class the entry names (so the shell ties them to the entry's
# icon), and the autostart entry the program writes runs the installed
# program. Every window, the notification window too, carries the program's
# icon (_NET_WM_ICON), so panels and task switchers show it. Runs on a
# display and a session bus of its own.
#   launch_test.sh <build folder>
set -euo pipefail
if [ -z "${VIMBLE_LAUNCH_TEST_DESKTOP:-}" ]; then
  export VIMBLE_LAUNCH_TEST_DESKTOP=1
  source "$(dirname "$0")/../../scripts/desktop.sh"
  vimble_own_desktop 1280x800x24 "$0" "$@"
  exit 0
fi
build="$1"
source=$(realpath "$(dirname "$0")/../..")
id=com.morvikstead.vimble
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    # The program is not this script's child, so it cannot be waited for:
    # its last writes into the folder end before the folder goes.
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# A prefix with a blank, as a home folder may have.
prefix="$tmp/my apps"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
program=$(realpath "$prefix/bin/vimble")

mkdir -p "$tmp"/{home,data,cache,config,runtime}
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" \
  XDG_DATA_DIRS="$prefix/share:/usr/share" \
  VIMBLE_AUTOMATION_SOCKET="$tmp/automation.sock" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory LANG=C.UTF-8

gtk-launch "$id"

wmclass=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/$id.desktop")
win=$(timeout 60 xdotool search --sync --onlyvisible --class "^$wmclass\$" | head -n 1) || {
  echo "FAIL: no window of class '$wmclass' appeared"
  exit 1
}
# xdotool matches without regard to case; the shells compare exactly.
class=$(xprop -id "$win" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
if [ "$class" != "$wmclass" ]; then
  echo "FAIL: the window's class is '$class', the entry's StartupWMClass '$wmclass'"
  exit 1
fi
pid=$(xdotool getwindowpid "$win")
exe=$(readlink "/proc/$pid/exe")
if [ "$exe" != "$program" ]; then
  echo "FAIL: the launcher started $exe, not the installed $program"
  exit 1
fi

# Autostart on, through the main page as the settings switch does it.
PYTHONPATH="$source/scripts" python3 - "$tmp/automation.sock" <<'PY'
import sys
from vimble_automation import Channel
program = Channel(sys.argv[1]).connect()
program.wait("document.readyState === 'complete' && typeof window.vimble === 'object'", timeout=60)
answer = program.eval("vimble.invoke('set_autostart', {on: true}).then(() => 'on', (e) => 'error: ' + e)")
if answer != "on":
    sys.exit(f"FAIL: set_autostart answered {answer}")
# A sample card shows the notification window.
answer = program.eval("vimble.invoke('test_notification', {}).then(() => 'shown', (e) => 'error: ' + e)")
if answer != "shown":
    sys.exit(f"FAIL: test_notification answered {answer}")
PY

# The main window and the notification window carry the icon.
for _ in $(seq 600); do
  [ "$(xdotool search --onlyvisible --pid "$pid" | wc -l)" -ge 2 ] && break
  sleep 0.1
done
windows=$(xdotool search --onlyvisible --pid "$pid")
[ "$(wc -l <<<"$windows")" -ge 2 ] || { echo "FAIL: the notification window never showed"; exit 1; }
for w in $windows; do
  # Read whole first: grep -q would end the pipe early.
  icon=$(xprop -id "$w" _NET_WM_ICON)
  if ! grep -q "Icon (32 x 32)" <<<"$icon"; then
    echo "FAIL: window $w ($(xprop -id "$w" WM_NAME)) carries no icon: ${icon:0:200}"
    exit 1
  fi
done

entry="$XDG_CONFIG_HOME/autostart/$id.desktop"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
want="\"$program\" --hidden"
if [ "$exec_line" != "$want" ]; then
  echo "FAIL: the autostart entry runs Exec=$exec_line, expected Exec=$want"
  exit 1
fi
echo "launched the installed program; its autostart entry runs it"
