# Sourced by the scripts that run the real program or its tests: runs the
# given command again under Xvfb and a session bus when it has none.
#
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
