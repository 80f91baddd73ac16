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
RUNS="${1:-5}"
IDLE="${2:-60}"
BIN="${VIMBLE_BINARY:-build/test/vimble}"
[ -x "$BIN" ] || { echo "no program at $BIN (build with -DVIMBLE_AUTOMATION=ON, e.g. scripts/test)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
BIN="$(realpath "$BIN")"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$@"
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@"
fi

python3 - "$BIN" "$RUNS" "$IDLE" <<'PY'
import json, os, shutil, socket, statistics, subprocess, sys, tempfile, time

binary, runs, idle = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
TICK = os.sysconf("SC_CLK_TCK")

def start(args):
    root = tempfile.mkdtemp(prefix="vimble-bench-")
    for d in ("home", "data", "cache", "config", "runtime"):
        os.makedirs(f"{root}/{d}")
    os.chmod(f"{root}/runtime", 0o700)
    sock = f"{root}/automation.sock"
    env = dict(os.environ, HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data", XDG_CACHE_HOME=f"{root}/cache",
               XDG_CONFIG_HOME=f"{root}/config", XDG_RUNTIME_DIR=f"{root}/runtime",
               VIMBLE_AUTOMATION_SOCKET=sock, NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
    started = time.monotonic()
    proc = subprocess.Popen([binary, *args], env=env, stdout=subprocess.DEVNULL,
                            stderr=open(f"{root}/stderr.log", "w"), start_new_session=True)
    return root, sock, started, proc

def connect(sock, proc, deadline):
    while True:
        if proc.poll() is not None or time.monotonic() > deadline:
            sys.exit("the program did not open its automation socket")
        try:
            c = socket.socket(socket.AF_UNIX)
            c.connect(sock)
            return c.makefile("rw")
        except OSError:
            time.sleep(0.002)

def ask(f, **req):
    f.write(json.dumps(req) + "\n")
    f.flush()
    return json.loads(f.readline())

def stop(root, proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        proc.wait()
    shutil.rmtree(root, ignore_errors=True)

# 1. Cold start until get_state answers.
times = []
for i in range(runs):
    root, sock, started, proc = start([])
    try:
        deadline = time.monotonic() + 60
        f = connect(sock, proc, deadline)
        script = "vimble.invoke('get_state').then((s) => typeof s === 'object')"
        while True:
            a = ask(f, op="eval", webview="main-ui", script=script)
            if a.get("value") is True:
                break
            if time.monotonic() > deadline:
                sys.exit("get_state never answered")
            time.sleep(0.005)
        ms = (time.monotonic() - started) * 1000
        times.append(ms)
        print(f"cold start run {i + 1}: {ms:.0f} ms")
    finally:
        stop(root, proc)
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

root, sock, started, proc = start(["--hidden"])
try:
    f = connect(sock, proc, time.monotonic() + 60)
    while ask(f, op="eval", webview="main-ui", script="document.readyState === 'complete'").get("value") is not True:
        time.sleep(0.05)
    time.sleep(5)  # let the start settle
    before = cpu_ticks(family(proc.pid))
    time.sleep(idle)
    after = cpu_ticks(family(proc.pid))
    total = 0.0
    for p, (name, ticks) in sorted(after.items()):
        used = (ticks - before.get(p, (name, 0))[1]) / TICK
        total += used
        print(f"idle {name} [{p}]: {used:.2f} s CPU = {100 * used / idle:.2f} % of one core")
    print(f"idle total: {100 * total / idle:.2f} % of one core over {idle} s (hidden instance)")
finally:
    stop(root, proc)
PY
