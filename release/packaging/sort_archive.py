#!/usr/bin/env python3
"""Rewrites .tar.gz and .zip packages with their members in name order.

cpack adds files in the order the file system lists them, which differs from
one file system to the next, so two builds of the same source could differ in
member order alone. Names, modes and contents are kept; owners become root,
and the gzip header carries no time and no name, as with `gzip -n`. Times are
kept too (cpack takes them from SOURCE_DATE_EPOCH when it is set), except
that a zip, which holds local times, gets SOURCE_DATE_EPOCH's time in UTC, so
the time zone of the build does not show.

A .deb keeps its members, but the Installed-Size of its control file is
counted as dpkg-gencontrol counts it, from the files' sizes (each rounded up
to a KiB, one KiB for each folder): cpack adds the sizes that the staging
file system gives folders, 4 KiB each on ext4 and less on tmpfs.

Usage: sort_archive.py PACKAGE...   (other files are left alone)
"""

import gzip
import io
import os
import re
import sys
import tarfile
import time
import zipfile


def sort_tar_gz(path):
    with tarfile.open(path, "r:gz") as source:
        members = [(member, source.extractfile(member).read() if member.isfile() else None)
                   for member in source.getmembers()]
    output = io.BytesIO()
    with tarfile.open(fileobj=output, mode="w", format=tarfile.GNU_FORMAT) as target:
        for member, data in sorted(members, key=lambda pair: pair[0].name):
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            target.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw,
                                                compresslevel=9, mtime=0) as compressed:
        compressed.write(output.getvalue())


def sort_zip(path):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    with zipfile.ZipFile(path) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    with zipfile.ZipFile(path, "w") as target:
        for info, data in sorted(members, key=lambda pair: pair[0].filename):
            when = time.gmtime(int(epoch))[:6] if epoch else info.date_time
            copy = zipfile.ZipInfo(info.filename, when)
            copy.create_system = 3  # Unix: the modes below are Unix modes
            copy.external_attr = info.external_attr
            copy.compress_type = zipfile.ZIP_DEFLATED
            target.writestr(copy, data, compresslevel=9)


def ar_members(data):
    """(header, name, content) of each member of an ar archive."""
    assert data.startswith(b"!<arch>\n")
    offset, members = 8, []
    while offset < len(data):
        header = data[offset:offset + 60]
        size = int(header[48:58])
        members.append((header, header[:16].rstrip().rstrip(b"/"), data[offset + 60:offset + 60 + size]))
        offset += 60 + size + size % 2
    return members


def count_installed_size(path):
    with open(path, "rb") as f:
        members = ar_members(f.read())
    contents = {name: content for _, name, content in members}
    with tarfile.open(fileobj=io.BytesIO(contents[b"data.tar.gz"]), mode="r:gz") as data:
        kib = sum((member.size + 1023) // 1024 if member.isfile() else 1
                  for member in data.getmembers() if member.name not in (".", "./"))
    control_member = b"control.tar.gz"
    with tarfile.open(fileobj=io.BytesIO(contents[control_member]), mode="r:gz") as source:
        entries = [(m, source.extractfile(m).read() if m.isfile() else None) for m in source.getmembers()]
    output = io.BytesIO()
    with tarfile.open(fileobj=output, mode="w", format=tarfile.GNU_FORMAT) as target:
        for member, content in entries:
            if member.name.lstrip("./") == "control":
                content = re.sub(rb"(?m)^Installed-Size: \d+$", b"Installed-Size: %d" % kib, content)
                member.size = len(content)
            target.addfile(member, io.BytesIO(content) if content is not None else None)
    compressed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=compressed, compresslevel=9, mtime=0) as gz:
        gz.write(output.getvalue())
    with open(path, "wb") as f:
        f.write(b"!<arch>\n")
        for header, name, content in members:
            if name == control_member:
                content = compressed.getvalue()
                header = header[:48] + b"%-10d" % len(content) + header[58:]
            f.write(header + content + (b"\n" if len(content) % 2 else b""))


def main():
    for path in sys.argv[1:]:
        if path.endswith(".deb"):
            count_installed_size(path)
        elif path.endswith(".tar.gz"):
            sort_tar_gz(path)
        elif path.endswith(".zip"):
            sort_zip(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
