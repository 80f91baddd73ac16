#!/usr/bin/env bash
# What a background tab's page still does over a minute (decoded frames,
# timer ticks, animation frames, watch-time beacons), beside the active
# tab's figures (what is measured and how: bench/background_bench.cpp).
#
#   bench/background.sh [--seconds S]     (default 60 s)
#
# Always on a display (Xvfb) and a session bus of its own. Needs the build
# with the automation channel (scripts/test makes it in build/test;
# VIMBLE_BACKGROUND_BENCH may name another bench binary).
# Not a test: it prints, never judges.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH="${VIMBLE_BACKGROUND_BENCH:-build/test/bench/background_bench}"
[ -x "$BENCH" ] || { echo "$BENCH is not built (cmake --build build/test --target background_bench)" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$BENCH" "$@"
