#!/usr/bin/python3
"""Others' code in the project's programs: what went in, and the notices owed.

What went into a program is the linker's own record of its link (written by
cmake/link_inputs.sh): every object file and every archive member it took.
Whose code each is comes from the catalogue, doc/third-party/: one file per
component, in deb822 paragraphs with the fields of Debian's copyright format.
The first paragraph is the component (Component, Description, Inputs: shell
patterns of the files it ships, Homepage, SPDX, License, Copyright, Text: the
notice, Debian-Text: what the .deb adds). Each later paragraph is a stanza
for the members whose holders or licence differ (Files: patterns of
"ARCHIVE(MEMBER)" or of an object's path, Comment, SPDX, License, Copyright,
and Text where its licence text differs; Note: what it adds before it). As in
Debian's format, the last stanza that matches a member is the one that holds.

Usage:
  third_party.py notices --catalogue DIR --inputs RECORD --format FORMAT
      [--base COPYRIGHT] --output FILE
    The notices of every component the program links in. FORMAT is text
    (plain, LF), windows (CR LF), html (a fragment for the page, each
    paragraph reflowing to the screen's width) or deb (BASE, the package's
    own machine-readable copyright file, with the toolchain's licences as
    standalone License paragraphs). An input no component claims is
    reported, not fatal: the notices test (tests/check_notices.py) is what
    fails.

  third_party.py sbom --catalogue DIR --licence LICENSE --version VERSION
      --created EPOCH --output FILE DOWNLOAD[=RECORD]...
    The release's software bill of materials, in SPDX 2.3's JSON: each
    DOWNLOAD a package of its own, generated from the source tarball, and
    each Debian package whose files the linker took into a download's
    program (RECORD), which the download links statically.
"""
import argparse
import datetime
import functools
import hashlib
import html
import json
import os
import re
import subprocess
import sys
import textwrap
import urllib.parse
import uuid

from debian import deb822


def unfold(value):
    """A deb822 field's value as text: continuation lines without their
    leading blank, " ." as an empty line."""
    first, *rest = value.split("\n")
    return "\n".join([first.strip()] + ["" if line.strip() == "." else line[1:] for line in rest]).strip("\n")


def read_catalogue(directory):
    """Every component of DIRECTORY, in name order: a dict of its first
    paragraph's fields, with "Stanzas", the dicts of the later ones."""
    components = []
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), encoding="utf-8") as file:
            paragraphs = [{field: unfold(value) for field, value in paragraph.items()}
                          for paragraph in deb822.Deb822.iter_paragraphs(file)]
        component, stanzas = paragraphs[0], paragraphs[1:]
        for required in ("Component", "Description", "Inputs", "SPDX", "License", "Copyright", "Text"):
            if required not in component:
                raise SystemExit(f"{directory}/{name}: no {required} field")
        for stanza in stanzas:
            for required in ("Files", "SPDX", "License", "Copyright"):
                if required not in stanza:
                    raise SystemExit(f"{directory}/{name}: a stanza with no {required} field")
            stanza["Files"] = stanza["Files"].split()
        component["Inputs"] = component["Inputs"].split()
        component["Stanzas"] = stanzas
        components.append(component)
    return components


_MEMBER = (re.compile(r"^\((?P<archive>.+)\)(?P<member>.+)$"),  # GNU ld
           re.compile(r"^(?P<archive>.+\.a)\((?P<member>.+)\)$"))  # wasm-ld
_SHARED = re.compile(r"\.so(\.\d+)*$")


def linked_units(record):
    """What a link took from others, normalised and sorted: each archive
    member as "ARCHIVE(MEMBER)", each object file by its path. Left out: the
    project's own (named relative to the build tree), archives only
    searched, and shared libraries, which the program loads, not carries."""
    units = set()
    with open(record, encoding="utf-8") as file:
        for line in file.read().splitlines():
            for pattern in _MEMBER:
                match = pattern.match(line)
                if match:
                    if os.path.isabs(match["archive"]):
                        units.add(f"{os.path.normpath(match['archive'])}({match['member']})")
                    break
            else:
                if os.path.isabs(line) and not line.endswith(".a") and not _SHARED.search(line):
                    units.add(os.path.normpath(line))
    return sorted(units)


def file_of(unit):
    """The file a unit comes from: its archive, or the object itself."""
    return unit.split("(", 1)[0] if unit.endswith(")") else unit


def matches(patterns, path):
    """Whether one of PATTERNS matches PATH; as in a shell, "*" matches
    within one folder's name, never across a "/"."""
    return any(re.fullmatch(re.escape(pattern).replace(r"\*", "[^/]*"), path) for pattern in patterns)


def claims(component, path):
    return matches(component["Inputs"], path)


def stanza_index(component, unit):
    """Which paragraph of the component holds UNIT: the last stanza that
    matches it (1 and on), or the component's own (0)."""
    for index in range(len(component["Stanzas"]), 0, -1):
        if matches(component["Stanzas"][index - 1]["Files"], unit):
            return index
    return 0


def licence_text(component, stanza):
    return stanza.get("Text", component["Text"])


def components_linked(catalogue, units):
    """[(component, [(stanza, [its units])])] in catalogue order, each
    component's own paragraph first, and the units no component claims."""
    found, unclaimed = [], []
    for component in catalogue:
        parts = {}  # paragraph index -> its units
        for unit in units:
            if claims(component, file_of(unit)):
                parts.setdefault(stanza_index(component, unit), []).append(unit)
        if parts:
            paragraphs = [component] + component["Stanzas"]
            found.append((component, [(paragraphs[index], parts[index]) for index in sorted(parts)]))
    for unit in units:
        if not any(claims(component, file_of(unit)) for component in catalogue):
            unclaimed.append(unit)
    return found, unclaimed


def unit_name(unit):
    """How a notice names a unit: the object's name, or "archive(member)"."""
    return os.path.basename(file_of(unit)) + unit[len(file_of(unit)):]


def copyright_lines(component):
    return component["Copyright"].split("\n")


INTRODUCTION = """\
quickpick is under the MIT license (the file LICENSE, beside the
program or in its sources). Its program also contains code of others,
linked in when it was built; their notices follow."""


def stanza_lines(component, stanza, units):
    """The lines that say which files of a component went in, under which
    licence and whose they are."""
    return ["Linked in: " + " ".join(sorted({unit_name(unit) for unit in units})),
            *([stanza["Comment"]] if stanza is not component and "Comment" in stanza else []),
            "License: " + stanza["SPDX"],
            *("Copyright " + line for line in copyright_lines(stanza))]


def notice_blocks(component, parts):
    """[(lines, texts)] for each part of a component that went in: its
    lines, then its note and its licence text, each text once."""
    blocks, given = [], set()
    for stanza, units in parts:
        texts = [stanza["Note"]] if "Note" in stanza else []
        text = licence_text(component, stanza)
        if text not in given:
            given.add(text)
            texts.append(text)
        blocks.append((stanza_lines(component, stanza, units), texts))
    return blocks


def render_text(found):
    parts = [INTRODUCTION + "\n"]
    for component, stanzas in found:
        lines = ["", "=" * 72, component["Description"], component.get("Homepage", "")]
        for heading, texts in notice_blocks(component, stanzas):
            # A long list of members, folded as a text editor without
            # wrapping (Notepad) shows it.
            lines += [""] + [textwrap.fill(line, 72, subsequent_indent="  ", break_long_words=False,
                                           break_on_hyphens=False) for line in heading]
            for text in texts:
                lines += ["", text]
        parts.append("\n".join(lines + [""]))
    return "\n".join(parts)


def paragraphs(text):
    """TEXT's paragraphs (split at empty lines), each on one line."""
    return [" ".join(block.split()) for block in text.split("\n\n") if block.strip()]


def render_html(found):
    parts = [f"<p>{html.escape(paragraphs(INTRODUCTION)[0])}</p>"]
    for component, stanzas in found:
        parts.append(f"<h2>{html.escape(component['Description'])}</h2>")
        parts.append(f"<p>{html.escape(component.get('Homepage', ''))}</p>")
        for heading, texts in notice_blocks(component, stanzas):
            parts.append("<p>" + "<br>".join(html.escape(line) for line in heading) + "</p>")
            for text in texts:
                parts.extend(f"<p>{html.escape(paragraph)}</p>" for paragraph in paragraphs(text))
    return "\n".join(parts) + "\n"


def deb_field(name, value):
    """A field of Debian's copyright format: continuation lines indented, an
    empty line as " ."."""
    lines = value.split("\n")
    return "\n".join([f"{name}: {lines[0]}"] + [" " + (line or ".") for line in lines[1:]])


def render_deb(base, found):
    """The .deb's copyright: BASE (Files: * for quickpick's own sources),
    its header's Comment naming the objects of others linked into the
    program, and a standalone License paragraph for each of their licences.
    Only the objects' names appear, never a path of the building machine,
    so every architecture's package carries the same file."""
    header, _, rest = base.partition("\n\n")
    linked, licences = [], {}
    for component, stanzas in found:
        for stanza, units in stanzas:
            names = " ".join(sorted({unit_name(unit) for unit in units}))
            linked += ["", f"{names}: {component['Description']}.",
                       *("Copyright " + line for line in copyright_lines(stanza)),
                       "License: " + stanza["License"], *([stanza["Note"]] if "Note" in stanza else [])]
            # The paragraph of the licence whose text this stanza's is.
            owner = stanza if "Text" in stanza else component
            body = licence_text(component, stanza)
            if "Debian-Text" in component:
                body += "\n\n" + component["Debian-Text"]
            licences.setdefault(owner["License"], body)
    intro = textwrap.fill("The program also holds code of others, linked in when it was built from "
                          "these files of Debian's packages; their licences follow as standalone "
                          "License paragraphs.", 72)
    comment = deb_field("Comment", intro + "\n" + "\n".join(linked))
    stanzas = [header.rstrip("\n") + "\n" + comment, rest.strip("\n")]
    stanzas += [deb_field("License", name + "\n" + text) for name, text in licences.items()]
    return "\n\n".join(stanzas) + "\n"


@functools.cache
def debian_package(path):
    """(package, architecture, version, source, source version) of the
    installed Debian package that holds PATH; asked of dpkg once per file,
    however many of its members are linked."""
    owner = subprocess.run(["dpkg-query", "-S", path], check=True, stdout=subprocess.PIPE,
                           text=True).stdout.split(": ")[0].split(", ")[0]
    fields = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package}\t${Architecture}\t${Version}\t${source:Package}\t${source:Version}",
         owner], check=True, stdout=subprocess.PIPE, text=True).stdout
    return tuple(fields.split("\t"))


def spdx_id(*parts):
    """An SPDX identifier from PARTS: letters, digits, "." and "-" only."""
    return "SPDXRef-" + "-".join(re.sub(r"[^A-Za-z0-9.]+", "-", part) for part in parts)


def digest(path, algorithm):
    with open(path, "rb") as file:
        return hashlib.new(algorithm, file.read()).hexdigest()


# Licences the SPDX list does not name, with the words that grant them,
# where no stanza of the catalogue gives them as its text.
EXTRACTED_LICENCES = {
    "LicenseRef-public-domain": "The code is placed in the public domain by its authors.",
}
SUPPLIER = "Organization: the quickpick developers"
DEBIAN = "Organization: Debian"
DISTRO = "debian-12"


def conjunction(expressions):
    """EXPRESSIONS (each a conjunction of terms, or a single term) joined by
    AND, each term once, each compound term in parentheses."""
    terms = list(dict.fromkeys(term for expression in expressions for term in expression.split(" AND ")))
    return " AND ".join(f"({term})" if " " in term and len(terms) > 1 else term for term in terms)


def deb_fields(path, *fields):
    return [subprocess.run(["dpkg-deb", "-f", path, field], check=True, stdout=subprocess.PIPE,
                           text=True).stdout.strip() for field in fields]


def purl(package, version, architecture):
    at = f"@{urllib.parse.quote(version, safe='')}" if version else ""
    return f"pkg:deb/debian/{package}{at}?arch={architecture}&distro={DISTRO}"


def debian_package_element(package, architecture, version, source, source_version, comment):
    """A Debian binary package some of whose files went into a download. Its
    own licence is not asserted: only what was linked is known, and that is
    said in the comment and in the download's concluded licence."""
    return {
        "SPDXID": spdx_id("Package", package, architecture, version), "name": package,
        "versionInfo": version, "supplier": DEBIAN,
        "sourceInfo": f"built from the Debian source package {source} {source_version}",
        "downloadLocation": f"https://snapshot.debian.org/package/{source}/{source_version}/",
        "filesAnalyzed": False, "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
        "licenseComments": comment, "copyrightText": "NOASSERTION",
        "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                          "referenceLocator": purl(package, version, architecture)}],
        "primaryPackagePurpose": "LIBRARY"}


def runtime_package_element(package, constraint, architecture):
    """A package that a .deb asks of the system it is installed on (its
    Depends): a version range, not a version; nothing of it is shipped."""
    return {
        "SPDXID": spdx_id("Package", package, architecture, "runtime"), "name": package,
        "versionInfo": constraint or "any", "supplier": DEBIAN, "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False, "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "comment": "what the .deb's Depends field asks of the system it is installed on",
        "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                          "referenceLocator": purl(package, None, architecture)}],
        "primaryPackagePurpose": "LIBRARY"}


def render_sbom(catalogue, copyright_text, version, created, downloads):
    """The SPDX 2.3 document (a dict) of DOWNLOADS: [(path, record or None)].
    Each download is a package of its own (its file name and checksums),
    generated from the source tarball's package; a download links
    statically each Debian package its program took files from, and a .deb
    depends on the packages its control file names."""
    packages, relationships, licence_refs = [], [], set()
    source = next(path for path, _ in downloads if path.endswith("-source.tar.gz"))
    source_id = spdx_id("Package", os.path.basename(source))
    linked_from = {}  # SPDXID -> (the Debian package, what of it went in)
    needed = {}  # SPDXID -> the element of a package a .deb depends on
    for path, record in downloads:
        name = os.path.basename(path)
        package_id = spdx_id("Package", name)
        licences, copyrights = ["MIT"], [copyright_text]
        if record:
            found, unclaimed = components_linked(catalogue, linked_units(record))
            if unclaimed:
                raise SystemExit(f"{record}: no notice for {', '.join(unclaimed)}")
            by_package = {}
            for component, stanzas in found:
                for stanza, units in stanzas:
                    licences.append(stanza["SPDX"])
                    copyrights += ["Copyright " + line for line in copyright_lines(stanza)]
                    for unit in units:
                        owner = debian_package(file_of(unit))
                        by_package.setdefault(owner, []).append(f"{unit_name(unit)} ({stanza['SPDX']})")
            for owner, linked in sorted(by_package.items()):
                owner_id = spdx_id("Package", owner[0], owner[1], owner[2])
                linked_from.setdefault(owner_id, (owner, []))[1].extend(linked)
                relationships.append({
                    "spdxElementId": package_id, "relationshipType": "STATIC_LINK",
                    "relatedSpdxElement": owner_id,
                    "comment": "linked in: " + ", ".join(linked)})
        if name.endswith(".deb"):
            depends, architecture = deb_fields(path, "Depends", "Architecture")
            for need in filter(None, depends.split(",")):
                need_name, _, constraint = need.strip().partition(" ")
                element = runtime_package_element(need_name, constraint.strip("()"), architecture)
                needed[element["SPDXID"]] = element
                relationships.append({"spdxElementId": package_id, "relationshipType": "DEPENDS_ON",
                                      "relatedSpdxElement": element["SPDXID"]})
        licence = conjunction(licences)
        licence_refs.update(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", licence))
        packages.append({
            "SPDXID": package_id, "name": "quickpick", "versionInfo": version,
            "packageFileName": name, "supplier": SUPPLIER, "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA1", "checksumValue": digest(path, "sha1")},
                          {"algorithm": "SHA256", "checksumValue": digest(path, "sha256")}],
            "licenseConcluded": licence, "licenseDeclared": licence,
            "copyrightText": "\n".join(dict.fromkeys(copyrights)),
            "primaryPackagePurpose": "SOURCE" if path == source else "APPLICATION"})
        relationships.insert(0, {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                                 "relatedSpdxElement": package_id})
        if path != source:
            relationships.append({"spdxElementId": package_id, "relationshipType": "GENERATED_FROM",
                                  "relatedSpdxElement": source_id})
    for _, (owner, linked) in sorted(linked_from.items()):
        packages.append(debian_package_element(
            *owner, "Only some of its files are linked in, under their own licences: "
            + ", ".join(sorted(set(linked)))))
    packages += [needed[need_id] for need_id in sorted(needed)]
    texts = {stanza["SPDX"]: licence_text(component, stanza) for component in catalogue
             for stanza in [component] + component["Stanzas"]}
    extracted = [{"licenseId": ref, "name": ref[len("LicenseRef-"):],
                  "extractedText": EXTRACTED_LICENCES.get(ref) or texts[ref]}
                 for ref in sorted(licence_refs)]
    document = {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"quickpick-{version}",
        "creationInfo": {
            "created": datetime.datetime.fromtimestamp(created, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": [SUPPLIER, f"Tool: quickpick-release-{version}"]},
        "packages": packages, "relationships": relationships}
    if extracted:
        document["hasExtractedLicensingInfos"] = extracted
    # A name, not a place: a UUID made from everything else the document
    # says, so the same downloads described the same way always get it, and
    # a corrected document for them gets another.
    content = json.dumps(document, sort_keys=True, ensure_ascii=False).encode()
    document["documentNamespace"] = "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, hashlib.sha256(content).hexdigest()))
    return document


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    notices = commands.add_parser("notices")
    notices.add_argument("--catalogue", required=True)
    notices.add_argument("--inputs", required=True)
    notices.add_argument("--format", choices=("text", "windows", "html", "deb"), required=True)
    notices.add_argument("--base")
    notices.add_argument("--output", required=True)
    sbom = commands.add_parser("sbom")
    sbom.add_argument("--catalogue", required=True)
    sbom.add_argument("--licence", required=True, help="the project's LICENSE")
    sbom.add_argument("--version", required=True)
    sbom.add_argument("--created", type=int, required=True, help="seconds since 1970 (SOURCE_DATE_EPOCH)")
    sbom.add_argument("--output", required=True)
    sbom.add_argument("downloads", nargs="+", metavar="DOWNLOAD[=RECORD]")
    arguments = parser.parse_args()

    if arguments.command == "sbom":
        downloads = [(path, record or None) for path, _, record in
                     (download.partition("=") for download in arguments.downloads)]
        with open(arguments.licence, encoding="utf-8") as file:
            copyright_text = next(line for line in file.read().splitlines() if line.startswith("Copyright"))
        document = render_sbom(read_catalogue(arguments.catalogue), copyright_text, arguments.version,
                               arguments.created, downloads)
        with open(arguments.output, "w", encoding="utf-8") as file:
            json.dump(document, file, indent=2, ensure_ascii=False)
            file.write("\n")
        return

    found, unclaimed = components_linked(read_catalogue(arguments.catalogue),
                                         linked_units(arguments.inputs))
    for path in unclaimed:
        print(f"warning: {path} is linked in and has no notice in {arguments.catalogue}", file=sys.stderr)
    if arguments.format == "deb":
        with open(arguments.base, encoding="utf-8") as file:
            text = render_deb(file.read(), found)
    elif arguments.format == "html":
        text = render_html(found)
    else:
        text = render_text(found)
    newline = "\r\n" if arguments.format == "windows" else "\n"
    with open(arguments.output, "w", encoding="utf-8", newline=newline) as file:
        file.write(text)


if __name__ == "__main__":
    main()
