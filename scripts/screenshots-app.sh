#!/usr/bin/env bash
# Screenshots of the real program's main window, drawn by WebKitGTK: in
# Finnish and in English, signed out (the sign-in view) and signed in with
# live channels (signed in through the fake service's approve control), plus
# the settings panel. Each language runs in a fresh data folder against the
# standalone fake service.
#
#   scripts/screenshots-app.sh [out-dir]        (default build/screenshots-app)
#
# Writes app-{fi,en}-{signed-out,login-code,signed-in,settings}.png. Not a test: it
# never judges what it sees.
#
# Needs: a build with the automation channel and the fake service
# (scripts/test makes both in build/test; VIMBLE_BINARY and
# VIMBLE_FAKE_SERVICE may name others), python3, and the Debian packages
# xvfb, xauth, dbus, xdotool and imagemagick (for `import`). Starts Xvfb and a session
# bus when there are none.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/desktop.sh
OUT="${1:-build/screenshots-app}"
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
command -v import >/dev/null || { echo "ImageMagick's import is needed (Debian: imagemagick)" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }

vimble_need_desktop 1600x1000x24 "$0" "$@"

mkdir -p "$OUT"
python3 - "$OUT" <<'PY'
import os, subprocess, sys, time
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.getcwd(), "scripts"))
from vimble_automation import FakeService, Program

out = os.path.abspath(sys.argv[1])
WIDTH, HEIGHT = 1440, 900
LOCALES = {"fi": "fi_FI.UTF-8", "en": "en_US.UTF-8"}

# Fonts loaded, every image that has an address loaded or failed, two frames drawn.
SETTLED = """(async () => {
  await document.fonts.ready;
  const pending = Array.from(document.images).filter((i) => i.getAttribute('src') && !i.complete);
  if (pending.length) return false;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;
})()"""


def shot(program, name):
    program.wait(SETTLED)
    time.sleep(0.4)  # transitions of the last drawing
    # Without a window manager a new window (the sign-in window) lands on
    # top of the main window: bring the main window up.
    subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.proc.pid), "--name", "^Vimble$",
                    "windowraise"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.2)
    w = program.window("main")
    path = os.path.join(out, f"app-{name}.png")
    geometry = f"{w['width']}x{w['height']}+{w['x']}+{w['y']}"
    subprocess.run(["import", "-window", "root", "-crop", geometry, "+repage", path], check=True)
    print(path)


svc = FakeService(interval=1)
try:
    for lang, locale in LOCALES.items():
        svc.control("reset")
        settings = {"lang": lang, "window": {"x": 0, "y": 0, "width": WIDTH, "height": HEIGHT, "maximized": False}}
        p = Program(env={**svc.env, "LANG": locale}, settings=settings).connect()
        try:
            p.wait("document.readyState === 'complete' && !document.getElementById('login').hidden")
            time.sleep(0.5)
            p.wait("document.getElementById('splash').hidden")
            shot(p, f"{lang}-signed-out")

            p.eval("document.getElementById('btnLogin').click(), true")
            p.wait("!document.getElementById('loginWait').hidden")
            shot(p, f"{lang}-login-code")
            svc.control("approve")
            p.wait("!document.getElementById('app').hidden && document.querySelectorAll('#list .row.live').length > 0")
            p.wait("document.getElementById('splash').hidden")
            # The sign-in window has gone.
            deadline = time.time() + 10
            while p.window("twlogin") and time.time() < deadline:
                time.sleep(0.05)
            shot(p, f"{lang}-signed-in")

            p.eval("document.getElementById('btnSettings').click(), true")
            shot(p, f"{lang}-settings")
        finally:
            p.stop()
finally:
    svc.stop()
PY
