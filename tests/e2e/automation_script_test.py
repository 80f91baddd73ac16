"""The scripts' automation client against a program that stops answering
(stopped outright, as a blocked main thread looks from outside): each
request fails at its deadline, while sending and while waiting for the
answer, instead of hanging the script. Needs a display and a session bus."""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from vimble_automation import Program, Timeout  # noqa: E402


def expect_timeout(fn, words):
    try:
        fn()
    except Timeout as e:
        assert words in str(e), str(e)
        return
    raise AssertionError(f"no Timeout ({words})")


def main():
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
