#!/usr/bin/env bash
# Start-up with a long channel list: from starting the real program (signed
# in, 500 followed channels at the standalone fake service, 50 of them live)
# to the main page's first paint, and to the first frame painted with all
# 500 rows in the side bar. Each run starts the program again on the same
# data folder, as a user starting it the next morning; the list itself comes
# from the first live poll of each run.
#
#   bench/first-paint-500.sh [runs] [channels]       (default 5 runs, 500)
#
# Times are wall-clock milliseconds from the process start: the page's own
# timing (performance.timeOrigin + the paint entry / a frame callback) against
# the moment the script started the process. The window is shown, so the
# start animation plays over the list as it does for a user.
# VIMBLE_BENCH_HW_ACCEL=0 runs with hardware acceleration switched off in the
# settings (a machine without a GPU draws through software GL otherwise).
#
# Needs a build with the automation channel and the fake service
# (scripts/test makes both in build/test; VIMBLE_BINARY and
# VIMBLE_FAKE_SERVICE may name others), python3, xvfb and dbus. Starts Xvfb
# and a session bus when there are none. Not a test: it prints, never judges.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/desktop.sh
RUNS="${1:-5}"
COUNT="${2:-500}"
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }

vimble_need_desktop 1600x1000x24 "$0" "$@"

python3 - "$RUNS" "$COUNT" "${VIMBLE_BENCH_HW_ACCEL:-1}" <<'PY'
import os, shutil, statistics, sys, tempfile, time
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.getcwd(), "scripts"))
from vimble_automation import FakeService, Program

runs, count, hw = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] != "0"

# Runs in the page as early as the automation channel can reach it: notes
# when the rows first are in the document, and the frame after the one that
# first held them (that one has been painted by then).
RECORDER = """(() => {
  if (window.__bench) return true;
  const b = window.__bench = { rows: null, painted: null };
  const want = %d;
  const full = () => document.querySelectorAll('#list .row').length >= want;
  const now = () => performance.timeOrigin + performance.now();
  new MutationObserver((_, obs) => {
    if (b.rows === null && full()) { b.rows = now(); obs.disconnect(); }
  }).observe(document.documentElement, { childList: true, subtree: true });
  let seen = false;
  const tick = () => {
    if (seen) { b.painted = now(); return; }
    if (full()) { seen = true; if (b.rows === null) b.rows = now(); }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;
})()""" % count

RESULT = """(() => {
  const fcp = performance.getEntriesByName('first-contentful-paint')[0];
  const b = window.__bench || {};
  if (b.painted === null || b.painted === undefined) return null;
  return { fcp: fcp ? performance.timeOrigin + fcp.startTime : null, rows: b.rows, painted: b.painted,
           origin: performance.timeOrigin };
})()"""

svc = FakeService(interval=1)
root = tempfile.mkdtemp(prefix="vimble-bench-")
settings = {"lang": "en", "hw_accel": hw, "window": {"x": 0, "y": 0, "width": 1440, "height": 900, "maximized": False}}
try:
    # The world: the default dozen followed channels and more, up to `count`.
    followed = 12  # the default world's
    for i in range(count - followed):
        svc.control("channel", id=str(100000 + i), login=f"bench_{i:04d}", name=f"Bench Channel {i:04d}",
                    followed="1", live="1" if i % 10 == 0 else "0", title=f"Stream number {i}", game="Chess",
                    viewers=str(10 + i))

    # Sign in once, through the page and the fake's approve control.
    p = Program(env=svc.env, args=["--hidden"], settings=settings, root=root).connect()
    try:
        p.wait("document.readyState === 'complete' && !document.getElementById('login').hidden")
        p.eval("document.getElementById('btnLogin').click(), true")
        p.wait("!document.getElementById('loginWait').hidden")
        svc.control("approve")
        p.wait(f"document.querySelectorAll('#list .row').length >= {count}", timeout=60)
    finally:
        p.stop()

    results = []
    for run in range(runs):
        p = Program(env=svc.env, root=root)
        try:
            p.connect()
            while True:
                try:
                    if p.eval("document.readyState !== 'loading' && !!document.getElementById('list')"):
                        break
                except RuntimeError:
                    pass
                time.sleep(0.002)
            p.eval(RECORDER)
            r = p.wait(RESULT, timeout=60)
            start = p.started * 1000
            row = {k: (r[k] - start if r[k] is not None else float("nan")) for k in ("origin", "fcp", "rows", "painted")}
            results.append(row)
            print(f"run {run + 1}: page navigation at {row['origin']:.0f} ms, first paint {row['fcp']:.0f} ms, "
                  f"{count} rows in the list {row['rows']:.0f} ms, painted {row['painted']:.0f} ms")
        finally:
            p.stop()

    def summary(key):
        v = [r[key] for r in results]
        return f"median {statistics.median(v):.0f} ms (fastest {min(v):.0f}, slowest {max(v):.0f})"

    print(f"{count} followed channels, {runs} runs, hardware acceleration {'on' if hw else 'off'}; "
          "from process start:")
    print(f"  main page first paint:           {summary('fcp')}")
    print(f"  {count} rows in the side bar:        {summary('rows')}")
    print(f"  first frame painted with them:   {summary('painted')}")
finally:
    svc.stop()
    shutil.rmtree(root, ignore_errors=True)
PY
