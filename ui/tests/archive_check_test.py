#!/usr/bin/env python3
"""The archive check passes on the built archive and fails for each file the
page names once it is taken out. Usage: archive_check_test.py <archive.zip>"""

import os
import subprocess
import sys
import tempfile
import zipfile

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check_ui_archive.py")


def check(path):
    return subprocess.run([sys.executable, CHECK, path], capture_output=True, text=True)


def without(source, member, target):
    with zipfile.ZipFile(source) as src, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            if info.filename != member:
                dst.writestr(info, src.read(info.filename))


def main(archive):
    failures = []
    if check(archive).returncode != 0:
        failures.append("the built archive fails the check")
    with zipfile.ZipFile(archive) as zf:
        names = zf.namelist()
    if any("/" in n for n in names):
        failures.append("a member name uses '/' instead of '\\'")
    picks = ["index.html"]
    picks += [n for n in names if n.endswith(".js") or n.endswith(".css")]
    picks += [next(n for n in names if n.endswith(".woff2")), next(n for n in names if n.endswith(".woff"))]
    with tempfile.TemporaryDirectory() as tmp:
        for member in picks:
            broken = os.path.join(tmp, "broken.zip")
            without(archive, member, broken)
            result = check(broken)
            if result.returncode != 1:
                failures.append(f"missing {member} passes the check")
    for failure in failures:
        print(failure)
    print(f"{len(picks) + 1 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
