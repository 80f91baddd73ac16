"""Drives the real program for the scripts in scripts/ and bench/: starts the
standalone fake service and the program (a build with -DVIMBLE_AUTOMATION=ON)
in a throw-away home folder, and talks to the program's automation socket.

Not a test helper: the tests use tests/support/automation_client.h. Needs a
display and a session bus already (the calling script starts xvfb-run and
dbus-run-session).
"""
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Every wait on the program or the fake service has a deadline, so a program
# whose main thread is blocked fails the script instead of hanging it.
ANSWER_TIMEOUT = 30  # seconds for one request: sending it and its answer
SERVICE_START_TIMEOUT = 30  # seconds for the fake service to say where it listens


class Timeout(Exception):
    """A wait on the program or the fake service ran past its deadline."""


class LineReader:
    """The lines of a subprocess pipe, read by a thread of their own so that
    a wait for the next one can have a deadline. (select() on the pipe does
    not work after a buffered readline(): the lines it already read sit in
    the file object's buffer, not in the pipe.)"""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        for line in stream:
            self.lines.put(line)
        self.lines.put(None)  # the end of the stream

    def line(self, deadline, what):
        """The next line, or Timeout at the deadline; "" once the stream ended."""
        try:
            line = self.lines.get(timeout=max(0.0, deadline - time.time()))
        except queue.Empty:
            raise Timeout(f"{what}: no answer in time") from None
        if line is None:
            self.lines.put(None)  # it stays ended
            return ""
        return line


def build_path(name):
    return os.path.join(ROOT, "build", "test", name)


class FakeService:
    """vimble-fake-service on a free loopback port."""

    def __init__(self, binary=None, interval=1):
        binary = binary or os.environ.get("VIMBLE_FAKE_SERVICE") or build_path("tests/vimble-fake-service")
        if not os.access(binary, os.X_OK):
            raise SystemExit(f"no fake service at {binary} (build the tests first, e.g. scripts/test)")
        self.proc = subprocess.Popen([binary, "--interval", str(interval)], stdout=subprocess.PIPE, text=True,
                                     bufsize=1)
        try:
            self._read_start()
        except BaseException:
            self.stop()  # a fake that did not start right is not left running
            raise

    def _read_start(self):
        reader = LineReader(self.proc.stdout)
        deadline = time.time() + SERVICE_START_TIMEOUT
        first = reader.line(deadline, "the fake service").strip()
        if not first.startswith("listening on "):
            raise SystemExit(f"the fake service did not start: {first!r}")
        self.base = first[len("listening on "):]
        # The environment for the program follows, one KEY=VALUE a line,
        # the client id last.
        self.env = {}
        while "VIMBLE_CLIENT_ID" not in self.env:
            line = reader.line(deadline, "the fake service").strip()
            key, eq, value = line.partition("=")
            if not eq:
                raise SystemExit(f"the fake service did not say its environment: {line!r}")
            self.env[key] = value

    def control(self, path, **form):
        data = urllib.parse.urlencode(form).encode()
        with urllib.request.urlopen(self.base + "/__control/" + path, data=data, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def stop(self):
        if self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Program:
    """The program in a home folder of its own: a fresh one, or `root` from
    an earlier run (then kept). `settings` (a dict) is written as its
    settings.json before it starts."""

    def __init__(self, env=None, args=(), settings=None, binary=None, keep=False, root=None):
        binary = binary or os.environ.get("VIMBLE_BINARY") or build_path("vimble")
        if not os.access(binary, os.X_OK):
            raise SystemExit(f"no program at {binary} (build with -DVIMBLE_AUTOMATION=ON, e.g. scripts/test)")
        self.keep = keep or root is not None
        self.root = root or tempfile.mkdtemp(prefix="vimble-run-")
        for d in ("home", "data", "cache", "config", "runtime"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        os.chmod(os.path.join(self.root, "runtime"), 0o700)
        self.data_dir = os.path.join(self.root, "config", "com.morvikstead.vimble")
        if settings is not None:
            os.makedirs(self.data_dir, exist_ok=True)
            with open(os.path.join(self.data_dir, "settings.json"), "w") as f:
                json.dump(settings, f, indent=2)
        self.socket_path = os.path.join(self.root, "automation.sock")
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        full = dict(os.environ)
        for k in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            full.pop(k, None)
        full.update(HOME=f"{self.root}/home", XDG_DATA_HOME=f"{self.root}/data",
                    XDG_CACHE_HOME=f"{self.root}/cache", XDG_CONFIG_HOME=f"{self.root}/config",
                    XDG_RUNTIME_DIR=f"{self.root}/runtime", VIMBLE_AUTOMATION_SOCKET=self.socket_path,
                    NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory", LANG="en_US.UTF-8")
        full.update(env or {})
        self.started = time.time()
        self.proc = subprocess.Popen([binary, *args], env=full, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.root, "stderr.log"), "w"))
        self.conn = None
        self.buffer = b""
        self.next_id = 1

    def connect(self, timeout=60):
        deadline = time.time() + timeout
        while self.conn is None:
            if self.proc.poll() is not None:
                raise SystemExit(f"the program ended with {self.proc.returncode}; see {self.root}/stderr.log")
            if time.time() > deadline:
                raise SystemExit("the program did not open its automation socket")
            c = socket.socket(socket.AF_UNIX)
            c.settimeout(max(0.001, min(1.0, deadline - time.time())))
            try:
                c.connect(self.socket_path)
                self.conn = c
            except OSError:
                c.close()
                time.sleep(0.005)
        self.buffer = b""
        return self

    def _line(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.time()
            if left <= 0:
                raise Timeout("no answer in time (is the program's main thread blocked?)")
            self.conn.settimeout(left)
            try:
                chunk = self.conn.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise RuntimeError(f"the program closed its automation socket; see {self.root}/stderr.log")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line

    def ask(self, op, timeout=ANSWER_TIMEOUT, **request):
        """One request; Timeout when sending it and its answer take longer than
        `timeout` seconds (the connection is then closed: connect() again)."""
        request.update(op=op, id=self.next_id)
        self.next_id += 1
        deadline = time.time() + timeout
        data = (json.dumps(request) + "\n").encode()
        try:
            while data:
                left = deadline - time.time()
                if left <= 0:
                    raise Timeout("the program took no request in time (is its main thread blocked?)")
                self.conn.settimeout(left)
                try:
                    data = data[self.conn.send(data):]
                except socket.timeout:
                    continue
            while True:
                answer = json.loads(self._line(deadline))
                if answer.get("id") == request["id"]:
                    break
        except Timeout:
            # What is half sent or still to come would confuse the next request.
            self.conn.close()
            self.conn = None
            raise
        if not answer.get("ok"):
            raise RuntimeError(answer.get("error"))
        return answer.get("value")

    def eval(self, script, view="main-ui", timeout=ANSWER_TIMEOUT):
        return self.ask("eval", timeout=timeout, webview=view, script=script)

    def wait(self, script, timeout=30, view="main-ui"):
        """Evaluates until the value is neither null nor false; gives it."""
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                v = self.eval(script, view, timeout=max(0.001, deadline - time.time()))
                if v not in (None, False):
                    return v
            except RuntimeError as e:
                last = e
            time.sleep(0.02)
        raise SystemExit(f"never true: {script} ({last})")

    def window(self, label="main"):
        for w in self.ask("windows"):
            if w["label"] == label:
                return w
        return None

    def stop(self):
        if self.conn:
            self.conn.close()
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


def sign_in(program, service, timeout=60):
    """Signs the program in as a user would: clicks the main page's sign-in
    button, approves the code at the fake service once the page shows it,
    and waits for the signed-in page. Gives the user code."""
    program.wait("document.readyState === 'complete' && !document.getElementById('login').hidden", timeout)
    program.eval("document.getElementById('btnLogin').click(), true")
    program.wait("!document.getElementById('loginWait').hidden", timeout)
    code = service.control("approve")["user_code"]
    program.wait("!document.getElementById('app').hidden", timeout)
    return code
