# Sourced by the scripts that run the real program or its tests: runs a
# command under Xvfb and a session bus, when it has none or always.
#
# Runs the given command again under Xvfb and a session bus when it has none.
#   vimble_need_desktop <screen, e.g. 1920x1080x24> <command...>
# Returns only when a display and a session bus are already there.
vimble_need_desktop() {
  local screen="$1"
  shift
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 $screen" dbus-run-session -- "$@"
  elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- "$@"
  fi
}

# Runs the command on an X display and a session bus of its own, and gives
# its exit status. Xvfb picks a free display number itself (-displayfd), so
# any number of these may start at the same moment, as tests run side by
# side do (xvfb-run -a can hand two of them the same number).
#   vimble_own_desktop <screen, e.g. 1280x800x24> <command...>
vimble_own_desktop() {
  local screen="$1"
  shift
  local fifo number="" xvfb rc=0
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  read -r number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  DISPLAY=":$number" dbus-run-session -- "$@" || rc=$?
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  return "$rc"
}
