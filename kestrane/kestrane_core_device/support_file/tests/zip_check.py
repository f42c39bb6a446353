"""Describes a ZIP archive as JSON, read with Python's zipfile (an independent reader)."""
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()  # reads every member and checks its CRC
    members = []
    for info in archive.infolist():
        members.append({
            "name": info.filename,
            "date_time": list(info.date_time),
            "compress_type": info.compress_type,
            "external_attr": info.external_attr,
            "extra": info.extra.hex(),
            "data": archive.read(info).hex(),
        })
    json.dump({"bad": bad, "members": members}, sys.stdout)
