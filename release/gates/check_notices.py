#!/usr/bin/python3
"""Checks that a download carries the notice of everything of others linked
into its program.

Usage: check_notices.py --catalogue DIR --inputs RECORD DOWNLOAD...

RECORD is the linker's record of the program's link (release/packaging/link_inputs.sh).
Every object file and archive member of others it took must belong to a
component of the catalogue, and for each stanza of the catalogue that holds
one of them (a component, or the part of it whose holders or licence differ)
each DOWNLOAD must carry the component's description, every copyright line
of the stanza and its licence text in full: a .deb (its copyright file), a
tarball (THIRD-PARTY-NOTICES), a zip (THIRD-PARTY-NOTICES.txt), the page, the
site's zip (its page, index.html), or a notices file itself. So a new
library, a holder left out or a licence text cut short fails here rather
than ships. Where a component names Debian's copyright file of its package
(Debian-Copyright), every holder that file gives for the files of one
architecture's own folders must be in the catalogue's stanzas for that
architecture's archives.
"""
import argparse
import html
import io
import re
import subprocess
import sys
import tarfile
import zipfile

from debian import copyright as copyright_format

# The release's own readers of the catalogue and the link record
# (release/packaging/, on PYTHONPATH).
from catalogue import components_linked, copyright_lines, licence_text, read_catalogue
from link_record import file_of, linked_units, unit_name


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


def holder(line):
    """A copyright line without its years."""
    return re.sub(r"^[0-9 ,-]+", "", line).strip()


def debian_holder_failures(component, units):
    """Holders that Debian's copyright file of the component (its
    Debian-Copyright field) gives for files of one architecture's own
    folders (src/string/aarch64/...), and that no stanza of the catalogue
    for the linked archives of that architecture names: a stanza missing
    from the catalogue. Which member came from such a folder the objects do
    not say, so this asks only that the holder be in the catalogue."""
    if "Debian-Copyright" not in component:
        return []
    with open(component["Debian-Copyright"], encoding="utf-8") as file:
        debian = copyright_format.Copyright(file, strict=False)
    failures = []
    for archive in sorted({file_of(unit) for unit in units if unit.endswith(")")}):
        architecture = re.search(r"/([a-z0-9_]+)-linux-", archive)
        if not architecture:
            continue
        named = {holder(line) for stanza in [component] + component["Stanzas"]
                 if stanza is component or any(pattern.startswith(archive + "(") for pattern in stanza["Files"])
                 for line in copyright_lines(stanza)}
        for paragraph in debian.all_files_paragraphs():
            if any(f"/{architecture[1]}/" in pattern for pattern in paragraph.files):
                for line in paragraph.copyright.splitlines():
                    if holder(line) not in named:
                        failures.append(f"{component['Debian-Copyright']} names {holder(line)!r} for "
                                        f"{architecture[1]}'s own files, and no stanza for {archive} does")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("downloads", nargs="+")
    arguments = parser.parse_args()

    units = linked_units(arguments.inputs)
    if not units:
        sys.exit(f"{arguments.inputs} names nothing linked in: not a record of a link")
    found, unclaimed = components_linked(read_catalogue(arguments.catalogue), units)
    failures = [f"{unit} is linked in, and no notice in {arguments.catalogue} is for it" for unit in unclaimed]
    for component, stanzas in found:
        failures += debian_holder_failures(component, [unit for _, linked in stanzas for unit in linked])
    for download in arguments.downloads:
        notices = notices_in(download)
        if download.endswith(".deb") or download.endswith("copyright"):
            notices = re.sub(r"(?m)^ \.$", "", notices)  # the copyright format's empty lines
        text = words(notices)
        for component, stanzas in found:
            for stanza, linked in stanzas:
                needed = [("its description", component["Description"]),
                          *(("a copyright line", line) for line in copyright_lines(stanza)),
                          ("its licence text", licence_text(component, stanza)),
                          *([("its note", stanza["Note"])] if "Note" in stanza else [])]
                for what, words_needed in needed:
                    if words(words_needed) not in text:
                        failures.append(f"{download} lacks {what} for {', '.join(map(unit_name, linked))}"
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
