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
RUNS="${1:-5}"
BIN="${VIMBLE_BINARY:-build/test/vimble}"
[ -x "$BIN" ] || { echo "no program at $BIN (build with -DVIMBLE_AUTOMATION=ON, e.g. scripts/test)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
BIN="$(realpath "$BIN")"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$@"
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@"
fi

one_run() {
  local dir
  dir="$(mktemp -d /tmp/vimble-bench-XXXXXX)"
  mkdir -p "$dir"/{home,data,cache,config,runtime}
  chmod 700 "$dir/runtime"
  python3 - "$BIN" "$dir" <<'PY'
import json, os, socket, subprocess, sys, time
binary, root = sys.argv[1], sys.argv[2]
sock = os.path.join(root, "automation.sock")
env = dict(os.environ, HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data", XDG_CACHE_HOME=f"{root}/cache",
           XDG_CONFIG_HOME=f"{root}/config", XDG_RUNTIME_DIR=f"{root}/runtime",
           VIMBLE_AUTOMATION_SOCKET=sock, NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
started = time.time()
proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=open(f"{root}/stderr.log", "w"))
try:
    deadline = time.time() + 60
    conn = None
    while conn is None:
        if proc.poll() is not None or time.time() > deadline:
            sys.exit("the program did not open its automation socket")
        try:
            conn = socket.socket(socket.AF_UNIX); conn.connect(sock)
        except OSError:
            conn = None; time.sleep(0.005)
    f = conn.makefile("rw")
    def ask(**req):
        f.write(json.dumps(req) + "\n"); f.flush()
        answer = json.loads(f.readline())
        return answer.get("value")
    note = ""
    ready_at = None
    while True:
        stats = ask(op="stats")
        if stats["first_answer_unix_ms"] is not None:
            break
        if ready_at is None:
            try:
                if ask(op="eval", webview="main-ui", script="document.readyState === 'complete'") is True:
                    ready_at = time.time()
            except Exception:
                pass
        elif not note and time.time() - ready_at > 0.5:
            # The page made no call of its own: make one, and leave the
            # wait before it out of the figure.
            waited = time.time() - ready_at
            ask(op="eval", webview="main-ui", script="vimble.invoke('get_state').then(() => 0, () => 0)")
            started += waited
            note = " (page ready + one call made by the bench)"
        if time.time() > deadline:
            sys.exit("no bridge call was answered")
        time.sleep(0.01)
    print(f"{stats['first_answer_unix_ms'] - started * 1000:.0f}{note}")
finally:
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
PY
  rm -rf "$dir"
}

times=()
for i in $(seq 1 "$RUNS"); do
  line="$(one_run)"
  echo "run $i: $line ms"
  times+=("${line%% *}")
done
median="$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')"
echo "median: $median ms over $RUNS runs (process start until the first bridge answer)"
