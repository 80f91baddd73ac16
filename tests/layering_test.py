#!/usr/bin/env python3
"""Fails when a file under src/ includes a header from a higher floor, or from
a sibling folder on its own floor.

The floors, lowest first; a folder may include its own headers and those of
any lower floor. The gtk/ and fake/ backends belong to their parent's folder.

Known offenders are listed in tests/layering-allow.txt ("file include" a
line) while the code is reshaped; an entry that no longer occurs fails too,
so the list can only shrink.

    layering_test.py ROOT        check ROOT/src against ROOT/tests/layering-allow.txt
    layering_test.py --self-test check the checker on a small made-up tree
"""
import re
import sys
import tempfile
from pathlib import Path

FLOORS = {
    "platform": 0,
    "config": 1, "log": 1,
    "shell": 1.5,  # the seam is configured by config (identity, policy) and logs
    "twitch": 2,
    "app": 3,
    "live": 4, "viewer": 4, "discover": 4, "claim": 4, "update": 4,
    "commands": 5,
    "main": 6,
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc"}


def offences(root: Path):
    """Every (file, include) under root/src that points up or sideways."""
    src = root / "src"
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        folder = path.relative_to(src).parts[0]
        if folder not in FLOORS:
            found.append((rel, f"(folder {folder} has no floor)"))
            continue
        for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            top = target.split("/")[0] if "/" in target else folder
            if top not in FLOORS or top == folder:
                continue
            if FLOORS[top] >= FLOORS[folder]:
                found.append((rel, target))
    return found


def read_allowed(path: Path):
    allowed = []
    if not path.exists():
        return allowed
    for raw in path.read_text(encoding="utf-8").splitlines():
        line = raw.split("#", 1)[0].strip()
        if line:
            file, _, include = line.partition(" ")
            allowed.append((file, include.strip()))
    return allowed


def check(root: Path, allow: Path, out=sys.stdout) -> bool:
    found = offences(root)
    allowed = read_allowed(allow)
    new = [o for o in found if o not in allowed]
    stale = [a for a in allowed if a not in found]
    for file, include in new:
        print(f'{file}: #include "{include}"', file=out)
    if new:
        print(f"{len(new)} include(s) above the file's floor or from a sibling folder; "
              "the floors are listed in tests/layering_test.py", file=out)
    for file, include in stale:
        print(f"{allow.name}: {file} {include} no longer occurs: remove the line", file=out)
    return not new and not stale


def self_test() -> bool:
    """A table of made-up trees and whether the check passes on each."""
    cases = [
        # (name, files {path: include}, allow-list lines, passes)
        ("own folder", {"src/app/a.cpp": "app/b.h"}, [], True),
        ("own folder, bare name", {"src/app/a.cpp": "b.h"}, [], True),
        ("lower floor", {"src/commands/a.cpp": "platform/files.h"}, [], True),
        ("backend is its parent's folder", {"src/shell/gtk/a.cpp": "shell/shell.h"}, [], True),
        ("backend looks down", {"src/platform/gtk/a.cpp": "platform/desktop.h"}, [], True),
        ("higher floor", {"src/twitch/a.cpp": "viewer/viewer.h"}, [], False),
        ("backend looks up", {"src/platform/gtk/a.cpp": "config/app_config.h"}, [], False),
        ("sibling", {"src/live/a.cpp": "viewer/viewer.h"}, [], False),
        ("sibling on floor one", {"src/config/a.cpp": "log/log.h"}, [], False),
        ("config sits below the shell", {"src/config/a.cpp": "shell/embedded.h"}, [], False),
        ("the shell reads its configuration", {"src/shell/gtk/a.cpp": "config/app_config.h"}, [], True),
        ("folder without a floor", {"src/extra/a.cpp": "platform/files.h"}, [], False),
        ("allowed offence", {"src/twitch/a.cpp": "viewer/viewer.h"}, ["src/twitch/a.cpp viewer/viewer.h"], True),
        ("stale allow entry", {"src/twitch/a.cpp": "platform/files.h"}, ["src/twitch/a.cpp viewer/viewer.h"], False),
        ("system headers are not floors", {"src/platform/a.cpp": "gtk/gtk.h"}, [], True),
    ]
    ok = True
    for name, files, allow_lines, passes in cases:
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            for file, include in files.items():
                (root / file).parent.mkdir(parents=True, exist_ok=True)
                (root / file).write_text(f'#include "{include}"\n')
            allow = root / "allow.txt"
            allow.write_text("".join(line + "\n" for line in allow_lines))
            got = check(root, allow, out=open("/dev/null", "w"))
        if got != passes:
            print(f"self-test '{name}': the check {'passed' if got else 'failed'}, expected the opposite")
            ok = False
    return ok


def main(argv) -> int:
    if argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = Path(argv[1])
    return 0 if check(root, root / "tests" / "layering-allow.txt") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
