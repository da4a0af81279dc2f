#!/usr/bin/python3
"""Checks that a download carries the notice of everything of others linked
into its program.

Usage: check_notices.py --catalogue DIR --inputs RECORD DOWNLOAD...

RECORD is the linker's record of the program's link (cmake/link_inputs.sh).
Every file of others it took code from must belong to a component of the
catalogue, and each such component's notice (its description and its
copyright lines) must be in each DOWNLOAD: a .deb (its copyright file), a
tarball (THIRD-PARTY-NOTICES), a zip (THIRD-PARTY-NOTICES.txt), the page, the
site's zip (its page, index.html), or a notices file itself. So a new library, or a notice lost on the way into a
package, fails here rather than ships.
"""
import argparse
import html
import io
import os
import re
import subprocess
import sys
import tarfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake"))
import third_party  # noqa: E402


def member(names, suffix, download):
    found = [name for name in names if name.endswith(suffix)]
    if len(found) != 1:
        sys.exit(f"{download}: {len(found)} files end in {suffix}, not 1")
    return found[0]


def notices_in(download):
    """The text of DOWNLOAD's notices."""
    if download.endswith(".deb"):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", download], check=True,
                              stdout=subprocess.PIPE).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            name = member(tar.getnames(), "/usr/share/doc/quickpick/copyright", download)
            return tar.extractfile(name).read().decode("utf-8")
    if download.endswith(".tar.gz"):
        with tarfile.open(download) as tar:
            name = member(tar.getnames(), "/share/doc/quickpick/THIRD-PARTY-NOTICES", download)
            return tar.extractfile(name).read().decode("utf-8")
    if download.endswith("-site.zip"):
        with zipfile.ZipFile(download) as archive:
            name = member(archive.namelist(), "/index.html", download)
            return page_text(archive.read(name).decode("utf-8"))
    if download.endswith(".zip"):
        with zipfile.ZipFile(download) as archive:
            name = member(archive.namelist(), "/THIRD-PARTY-NOTICES.txt", download)
            return archive.read(name).decode("utf-8")
    with open(download, encoding="utf-8") as file:
        text = file.read()
    return page_text(text) if download.endswith(".html") else text


def page_text(text):
    """What a page shows as text: its tags gone, its entities read."""
    return html.unescape(re.sub(r"<[^>]*>", " ", text))


def words(text):
    return " ".join(text.split())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("downloads", nargs="+")
    arguments = parser.parse_args()

    inputs = third_party.linked_inputs(arguments.inputs)
    if not inputs:
        sys.exit(f"{arguments.inputs} names nothing linked in: not a record of a link")
    found, unclaimed = third_party.components_linked(third_party.read_catalogue(arguments.catalogue), inputs)
    failures = [f"{path} is linked in, and no notice in {arguments.catalogue} is for it" for path in unclaimed]
    for download in arguments.downloads:
        text = words(notices_in(download))
        for component, paths in found:
            for needed in [component["Description"], *third_party.copyright_lines(component)]:
                if words(needed) not in text:
                    failures.append(f"{download} lacks the notice of {component['Component']} "
                                    f"({', '.join(paths)} linked in): no {needed!r}")
                    break
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    names = ", ".join(component["Component"] for component, _ in found)
    print(f"{len(inputs)} files of others linked in, from {names}: each download carries their notices")


if __name__ == "__main__":
    main()
