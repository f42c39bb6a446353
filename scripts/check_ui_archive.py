#!/usr/bin/env python3
"""Checks that the web UI archive holds every file its page names.

The start page's script and style sheet references and every url() of the
style sheets must be members of the archive (backslash folder separators,
as the asset server looks them up). Exits 1 naming each missing file.

Usage: check_ui_archive.py <archive.zip>
"""

import posixpath
import re
import sys
import zipfile

REFERENCE = re.compile(r"""<(?:script|link)\b[^>]*?\b(?:src|href)\s*=\s*["']([^"']+)["']""", re.I)
CSS_URL = re.compile(r"""url\(\s*["']?([^"')]+)["']?\s*\)""")


def member_name(path):
    return path.lstrip("/").replace("/", "\\")


def resolve(base_dir, reference):
    reference = reference.split("?", 1)[0].split("#", 1)[0]
    if re.match(r"^[a-z][a-z0-9+.-]*:", reference, re.I):
        return None  # data: or another origin: nothing to find in the archive
    if reference.startswith("/"):
        return posixpath.normpath(reference)
    return posixpath.normpath(posixpath.join(base_dir, reference))


def check(archive):
    with zipfile.ZipFile(archive) as zf:
        names = set(zf.namelist())
        if "index.html" not in names:
            return ["index.html"]
        missing = []
        page = zf.read("index.html").decode("utf-8")
        references = [r for r in (resolve("/", ref) for ref in REFERENCE.findall(page)) if r]
        if not any(r.endswith(".css") for r in references):
            missing.append("a style sheet named by index.html")
        for path in references:
            if member_name(path) not in names:
                missing.append(path)
                continue
            if path.endswith(".css"):
                sheet = zf.read(member_name(path)).decode("utf-8")
                for url in CSS_URL.findall(sheet):
                    target = resolve(posixpath.dirname(path), url)
                    if target and member_name(target) not in names:
                        missing.append(f"{target} (named by {path})")
        return missing


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    missing = check(argv[1])
    for path in missing:
        print(f"check_ui_archive: {argv[1]} lacks {path}", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
