"""The scripts' automation client against a program that stops answering
(stopped outright, as a blocked main thread looks from outside): each
request fails at its deadline, while sending and while waiting for the
answer, instead of hanging the script. It starts the standalone fake
service, stops one that does not start right, and signs the program in at
it. Needs a display and a session bus."""
import json
import os
import signal
import stat
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import vimble_automation  # noqa: E402
from vimble_automation import FakeService, Program, Timeout, sign_in  # noqa: E402


def expect_timeout(fn, words):
    try:
        fn()
    except Timeout as e:
        assert words in str(e), str(e)
        return
    raise AssertionError(f"no Timeout ({words})")


def fake_service_starts_and_signs_in():
    svc = FakeService(interval=1)
    try:
        for key in ("VIMBLE_API_BASE", "VIMBLE_AUTH_BASE", "VIMBLE_CLIENT_ID"):
            assert svc.env.get(key), svc.env
        app = Program(env=svc.env).connect()
        try:
            code = sign_in(app, svc)
            assert app.eval("document.getElementById('loginCode').textContent") == code
            app.wait("document.querySelectorAll('#list .row.live').length > 0")
            with urllib.request.urlopen(svc.base + "/__control/requests", timeout=10) as r:
                paths = [q["path"] for q in json.loads(r.read())]
            assert "/oauth2/device" in paths and "/oauth2/token" in paths, paths
        finally:
            app.stop()
    finally:
        svc.stop()
    assert svc.proc.poll() is not None


def a_fake_that_does_not_start_right_is_stopped():
    with tempfile.TemporaryDirectory() as d:
        stand_in = os.path.join(d, "fake")
        with open(stand_in, "w") as f:
            # Says where it listens, then nothing more: the start waits for
            # the environment lines until its deadline.
            f.write("#!/bin/sh\necho 'listening on http://127.0.0.1:9'\nexec sleep 600\n")
        os.chmod(stand_in, stat.S_IRWXU)
        started = []
        real_popen = vimble_automation.subprocess.Popen

        def noting_popen(*args, **kwargs):
            started.append(real_popen(*args, **kwargs))
            return started[-1]

        vimble_automation.subprocess.Popen = noting_popen
        vimble_automation.SERVICE_START_TIMEOUT = 2
        try:
            expect_timeout(lambda: FakeService(binary=stand_in), "the fake service: no answer in time")
        finally:
            vimble_automation.subprocess.Popen = real_popen
            vimble_automation.SERVICE_START_TIMEOUT = 30
        assert len(started) == 1
        assert started[0].poll() is not None, "the fake service was left running"


def main():
    a_fake_that_does_not_start_right_is_stopped()
    if os.environ.get("VIMBLE_FAKE_SERVICE"):
        fake_service_starts_and_signs_in()
    app = Program(args=["--hidden"]).connect()
    try:
        assert app.wait("document.readyState === 'complete'")
        os.kill(app.proc.pid, signal.SIGSTOP)
        expect_timeout(lambda: app.eval("1 + 1", timeout=2), "no answer in time")
        app.connect(timeout=5)  # the kernel still accepts for it
        big = "'" + "x" * (32 << 20) + "'.length"
        expect_timeout(lambda: app.eval(big, timeout=2), "took no request in time")
        os.kill(app.proc.pid, signal.SIGCONT)
        app.connect(timeout=5)
        assert app.wait("1 + 1") == 2
    finally:
        os.kill(app.proc.pid, signal.SIGCONT)
        app.stop()
    print("ok")


if __name__ == "__main__":
    main()
