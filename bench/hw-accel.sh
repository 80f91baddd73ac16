#!/usr/bin/env bash
# Hardware acceleration on and off, on this machine's GL renderer: for each,
# the memory of the whole process tree (the program, its page and network
# processes and their sandbox helpers; PSS, so shared pages are counted once)
# with the main page shown, and the main page's first paint in wall-clock
# milliseconds from the process start. Prints each run and the medians.
#
#   bench/hw-accel.sh [runs]        (default 5)
#
# "on" tells the program its renderer is a hardware one
# (VIMBLE_TEST_GL_RENDERER), so the engine keeps acceleration even where the
# only renderer is software, which the program would otherwise switch off by
# itself; "off" is the user's switch in the settings. The memory is read a
# few seconds after the first paint, when the start has settled.
#
# Needs a build with the automation channel (scripts/test makes one in
# build/test; VIMBLE_BINARY may name another) and python3. Starts Xvfb and a
# session bus when there are none. Not a test: it prints, never judges.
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

SETTLE_SECS = 3  # after the first paint, before the memory is read

FIRST_PAINT = """(() => {
  const fcp = performance.getEntriesByName('first-contentful-paint')[0];
  return fcp ? performance.timeOrigin + fcp.startTime : null;
})()"""

def children():
    """Parent pid -> child pids, from /proc."""
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        out.setdefault(ppid, []).append(int(name))
    return out

def tree_pss_kib(root):
    kids, total, todo = children(), 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(kids.get(pid, []))
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total

def one_run(accelerated):
    env = {"VIMBLE_TEST_GL_RENDERER": "taken as hardware by the benchmark"} if accelerated else {}
    app = Program(env=env, settings={"lang": "en", "hw_accel": accelerated})
    try:
        app.connect()
        painted = app.wait(FIRST_PAINT, timeout=60)
        first_paint_ms = painted - app.started * 1000
        time.sleep(SETTLE_SECS)
        views = {v["label"]: v.get("accelerated") for v in app.ask("webviews")}
        return first_paint_ms, tree_pss_kib(app.proc.pid) / 1024, views.get("main-ui")
    finally:
        app.stop()

runs = int(sys.argv[1])
results = {}
for accelerated in (True, False):
    name = "on" if accelerated else "off"
    paints, mems = [], []
    for i in range(runs):
        ms, mib, engine = one_run(accelerated)
        paints.append(ms)
        mems.append(mib)
        print(f"acceleration {name}, run {i + 1}: first paint {ms:.0f} ms, process tree {mib:.0f} MiB PSS"
              f" (engine acceleration {'on' if engine else 'off'})")
    results[name] = (statistics.median(paints), statistics.median(mems))
for name, (ms, mib) in results.items():
    print(f"median, acceleration {name}: first paint {ms:.0f} ms, process tree {mib:.0f} MiB PSS over {runs} runs")
PY
