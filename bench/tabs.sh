#!/usr/bin/env bash
# Memory and CPU of playing tabs: the real program with 0, 1, 2 and 4 tabs on
# the loopback fake service beside WebKitGTK's MiniBrowser showing the same
# pages, as ratios (what is measured and how: bench/tabs_bench.cpp).
#
#   bench/tabs.sh [--seconds S] [--tabs 0,1,2,4]     (default 30 s per measurement)
#
# Always on a display (Xvfb) and a session bus of its own, so a running
# instance of the program or the user's screen is never touched. Needs the
# build with the automation channel (scripts/test makes it in build/test;
# VIMBLE_TABS_BENCH may name another bench binary) and WebKitGTK's MiniBrowser.
# Not a test: it prints, never judges.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH="${VIMBLE_TABS_BENCH:-build/test/bench/tabs_bench}"
[ -x "$BENCH" ] || { echo "$BENCH is not built (cmake --build build/test --target tabs_bench)" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$BENCH" "$@"
