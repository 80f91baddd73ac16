#!/usr/bin/env bash
# The application core's two figures, measured on the real program:
#   1. cold start: from starting the process until the main page's first
#      get_state call has its answer (fresh home folder each run);
#   2. idle CPU: a hidden instance left alone for 60 s, as the share of one
#      core used by the program and its web processes together.
#
#   bench/core.sh [runs] [idle-seconds]     (defaults 5 and 60)
#
# Needs a build with the automation channel (scripts/test makes one in
# build/test; VIMBLE_BINARY may name another) and python3. Starts Xvfb and a
# session bus when there are none. Not a test: it prints numbers.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/desktop.sh
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
vimble_need_desktop 1920x1080x24 "$0" "$@"

python3 - "${1:-5}" "${2:-60}" <<'PY'
import os, statistics, sys, time
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.getcwd(), "scripts"))
from vimble_automation import Program

runs, idle = int(sys.argv[1]), int(sys.argv[2])
TICK = os.sysconf("SC_CLK_TCK")

# 1. Cold start until get_state answers.
times = []
for i in range(runs):
    app = Program()
    try:
        app.connect()
        app.wait("vimble.invoke('get_state').then((s) => typeof s === 'object')", timeout=60)
        ms = (time.time() - app.started) * 1000
        times.append(ms)
        print(f"cold start run {i + 1}: {ms:.0f} ms")
    finally:
        app.stop()
print(f"cold start median: {statistics.median(times):.0f} ms over {runs} runs "
      "(process start until the first get_state answer)")

# 2. Idle CPU of a hidden instance.
def family(pid):
    """The program and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as s:
                fields = s.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out

def cpu_ticks(pids):
    total = {}
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as s:
                head, rest = s.read().rsplit(")", 1)
            fields = rest.split()
            name = head.split("(", 1)[1]
            total[p] = (name, int(fields[11]) + int(fields[12]))  # utime + stime
        except OSError:
            pass
    return total

app = Program(args=["--hidden"])
try:
    app.connect()
    app.wait("document.readyState === 'complete'", timeout=60)
    time.sleep(5)  # let the start settle
    before = cpu_ticks(family(app.proc.pid))
    time.sleep(idle)
    after = cpu_ticks(family(app.proc.pid))
    total = 0.0
    for p, (name, ticks) in sorted(after.items()):
        used = (ticks - before.get(p, (name, 0))[1]) / TICK
        total += used
        print(f"idle {name} [{p}]: {used:.2f} s CPU = {100 * used / idle:.2f} % of one core")
    print(f"idle total: {100 * total / idle:.2f} % of one core over {idle} s (hidden instance)")
finally:
    app.stop()
PY
