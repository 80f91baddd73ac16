#!/usr/bin/env bash
# What an idle program costs: CPU of the real program's whole process tree
# over S seconds in four states (shown with no tab, shown with one paused
# stream tab, minimised, closed to the tray), signed in on the loopback fake
# service with live channels, beside WebKitGTK's MiniBrowser showing a
# static copy of the main page (what is measured and how:
# bench/idle_bench.cpp).
#
#   bench/idle.sh [--seconds S]     (default 60 s per state)
#
# Runs on a private X display with a window manager (openbox) and a session
# bus of its own, so a running instance of the program or the user's screen
# is never touched. Needs the build with the automation channel (scripts/test
# makes it in build/test; VIMBLE_IDLE_BENCH may name another bench binary,
# VIMBLE_IDLE_PROGRAM another program to measure), MiniBrowser, openbox and
# xdotool. Not a test: it prints, never judges.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH="${VIMBLE_IDLE_BENCH:-build/test/bench/idle_bench}"
[ -x "$BENCH" ] || { echo "$BENCH is not built (cmake --build build/test --target idle_bench)" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }
exec dbus-run-session -- "$BENCH" "$@"
