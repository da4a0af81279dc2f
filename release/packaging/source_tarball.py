#!/usr/bin/python3
"""Writes the release's source tarball from a source tree: every file and
folder under TREE, in name order, below the folder PREFIX/, dated EPOCH
(SOURCE_DATE_EPOCH), owned by root, 0755 for folders and programs and 0644
for the rest, gzip'd with no name and no time. The same tree always gives
the same bytes, whether it was exported from a clone or unpacked from an
earlier source tarball: release/make makes it either way.

Usage: source_tarball.py TREE PREFIX EPOCH OUTPUT
"""
import gzip
import io
import os
import sys
import tarfile


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    tree, prefix, epoch, output = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    paths = []
    for folder, folders, files in os.walk(tree):
        folders.sort()
        paths += [os.path.join(folder, name) for name in folders + files]
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for path in [tree] + sorted(paths, key=lambda p: os.path.relpath(p, tree)):
            relative = os.path.relpath(path, tree)
            info = tarfile.TarInfo(prefix if relative == "." else f"{prefix}/{relative}")
            info.mtime, info.uid, info.gid, info.uname, info.gname = epoch, 0, 0, "root", "root"
            if os.path.islink(path):
                sys.exit(f"{path}: a symbolic link; the sources hold none")
            if os.path.isdir(path):
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                archive.addfile(info)
            else:
                info.mode = 0o755 if os.access(path, os.X_OK) else 0o644
                with open(path, "rb") as file:
                    content = file.read()
                info.size = len(content)
                archive.addfile(info, io.BytesIO(content))
    with open(output, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9,
                                                   mtime=0) as compressed:
        compressed.write(data.getvalue())


if __name__ == "__main__":
    main()
