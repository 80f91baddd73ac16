#!/usr/bin/env bash
# Start-up time: from starting the process until the main page's first call
# over the page bridge has been answered. Runs the program several times in
# fresh home folders and prints each time and the median.
#
#   bench/startup.sh [runs]        (default 5)
#
# Needs a build with the automation channel (scripts/test makes one in
# build/test; VIMBLE_BINARY may name another) and python3. Starts Xvfb and a
# session bus when there are none. The time comes from the program itself:
# its automation channel reports the wall-clock moment of the first answer.
# If the main page makes no call of its own within a few seconds of loading,
# the script makes one from the page and says so: the figure is then "page
# ready + one call", without the time the script waited.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/desktop.sh
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
vimble_need_desktop 1920x1080x24 "$0" "$@"

python3 - "${1:-5}" <<'PY'
import os, statistics, sys, time
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.getcwd(), "scripts"))
from vimble_automation import Program

def one_run():
    app = Program()
    try:
        app.connect()
        started, note, ready_at = app.started, "", None
        deadline = time.time() + 60
        while True:
            stats = app.ask("stats")
            if stats["first_answer_unix_ms"] is not None:
                return stats["first_answer_unix_ms"] - started * 1000, note
            if ready_at is None:
                try:
                    if app.eval("document.readyState === 'complete'") is True:
                        ready_at = time.time()
                except RuntimeError:
                    pass
            elif not note and time.time() - ready_at > 0.5:
                # The page made no call of its own: make one, and leave the
                # wait before it out of the figure.
                started += time.time() - ready_at
                app.eval("vimble.invoke('get_state').then(() => 0, () => 0)")
                note = " (page ready + one call made by the bench)"
            if time.time() > deadline:
                sys.exit("no bridge call was answered")
            time.sleep(0.01)
    finally:
        app.stop()

runs = int(sys.argv[1])
times = []
for i in range(runs):
    ms, note = one_run()
    times.append(ms)
    print(f"run {i + 1}: {ms:.0f} ms{note}")
print(f"median: {statistics.median(times):.0f} ms over {runs} runs (process start until the first bridge answer)")
PY
