#!/usr/bin/env python3
"""Packs a folder into a ZIP archive the way the plug-in embeds its web UI.

Every regular file under the folder becomes one deflated member, in sorted
order, named by its path relative to the folder with backslashes between
folders (the embedded archive's naming). Timestamps, permissions and the
creating system are fixed, so the same folder always gives the same bytes.

Usage: pack_archive.py <folder> <archive.zip>
"""

import os
import sys
import zipfile

# The earliest time a ZIP header can hold; no file time leaks into the output.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def member_names(folder):
    names = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            path = os.path.join(root, name)
            if os.path.isfile(path):
                rel = os.path.relpath(path, folder)
                names.append((rel.replace(os.sep, "\\"), path))
    names.sort()
    return names


def pack(folder, archive):
    if not os.path.isdir(folder):
        raise SystemExit(f"pack_archive: not a folder: {folder}")
    members = member_names(folder)
    seen = set()
    for name, _ in members:
        if name in seen:
            raise SystemExit(f"pack_archive: two files map to the member {name!r}")
        seen.add(name)
    temporary = archive + ".tmp"
    with zipfile.ZipFile(temporary, "w") as zf:
        for name, path in members:
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0
            with open(path, "rb") as f:
                zf.writestr(info, f.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    # Replaced whole, so a failed run never leaves a half-written archive behind.
    os.replace(temporary, archive)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    pack(argv[1], argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
