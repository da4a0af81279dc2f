#!/usr/bin/python3
"""Checks that a download carries the notice of everything of others linked
into its program.

Usage: check_notices.py --catalogue DIR --inputs RECORD DOWNLOAD...

RECORD is the linker's record of the program's link (cmake/link_inputs.sh).
Every object file and archive member of others it took must belong to a
component of the catalogue, and for each stanza of the catalogue that holds
one of them (a component, or the part of it whose holders or licence differ)
each DOWNLOAD must carry the component's description, every copyright line
of the stanza and its licence text in full: a .deb (its copyright file), a
tarball (THIRD-PARTY-NOTICES), a zip (THIRD-PARTY-NOTICES.txt), the page, the
site's zip (its page, index.html), or a notices file itself. So a new
library, a holder left out or a licence text cut short fails here rather
than ships.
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

    units = third_party.linked_units(arguments.inputs)
    if not units:
        sys.exit(f"{arguments.inputs} names nothing linked in: not a record of a link")
    found, unclaimed = third_party.components_linked(third_party.read_catalogue(arguments.catalogue), units)
    failures = [f"{unit} is linked in, and no notice in {arguments.catalogue} is for it" for unit in unclaimed]
    for download in arguments.downloads:
        notices = notices_in(download)
        if download.endswith(".deb") or download.endswith("copyright"):
            notices = re.sub(r"(?m)^ \.$", "", notices)  # the copyright format's empty lines
        text = words(notices)
        for component, stanzas in found:
            for stanza, linked in stanzas:
                needed = [("its description", component["Description"]),
                          *(("a copyright line", line) for line in third_party.copyright_lines(stanza)),
                          ("its licence text", third_party.licence_text(component, stanza)),
                          *([("its note", stanza["Note"])] if "Note" in stanza else [])]
                for what, words_needed in needed:
                    if words(words_needed) not in text:
                        failures.append(f"{download} lacks {what} for {', '.join(map(third_party.unit_name, linked))}"
                                        f" ({component['Component']}): {words_needed[:60]!r}...")
                        break
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    names = ", ".join(component["Component"] for component, _ in found)
    print(f"{len(units)} files and members of others linked in, from {names}: "
          "each download carries their holders and licence texts")


if __name__ == "__main__":
    main()
