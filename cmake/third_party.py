#!/usr/bin/python3
"""Others' code in the project's programs: what went in, and the notices owed.

What went into a program is the linker's own record of its link (written by
cmake/link_inputs.sh): every object file and every archive member it took.
Whose code each input is comes from the catalogue, doc/third-party/: one file
per component, in the fields of Debian's copyright format (Component,
Description, Inputs: shell patterns of the files it ships, Homepage, SPDX,
License, Copyright, Text: the notice, Debian-Text: what the .deb adds).

Usage:
  third_party.py notices --catalogue DIR --inputs RECORD --format FORMAT
      [--base COPYRIGHT] --output FILE
    The notices of every component the program links in. FORMAT is text
    (plain, LF), windows (CR LF), html (a fragment for the page, each
    paragraph reflowing to the screen's width) or deb (BASE, the package's
    own machine-readable copyright file, with one stanza per component).
    An input no component claims is reported, not fatal: the notices test
    (tests/check_notices.py) is what fails.

  third_party.py sbom --catalogue DIR --licence LICENSE --version VERSION
      --created EPOCH --output FILE DOWNLOAD[=RECORD]...
    The release's software bill of materials, in SPDX 2.3's JSON: quickpick
    (its copyright as its LICENSE states it), each DOWNLOAD with its
    checksums, and each component linked into a download's program (RECORD)
    as the Debian package that shipped its files, with that package's
    version and the component's licence.
"""
import argparse
import datetime
import hashlib
import html
import json
import os
import re
import subprocess
import sys
import urllib.parse


def read_catalogue(directory):
    """Every component of DIRECTORY, in name order, as a dict of its fields
    (continuation lines joined with "\\n", " ." as an empty line)."""
    components = []
    for name in sorted(os.listdir(directory)):
        fields, field = {}, None
        with open(os.path.join(directory, name), encoding="utf-8") as file:
            for line in file.read().splitlines():
                if line.startswith(" ") and field:
                    text = line[1:]
                    fields[field] += "\n" + ("" if text == "." else text)
                elif line:
                    field, _, value = line.partition(":")
                    fields[field] = value.strip()
        for required in ("Component", "Description", "Inputs", "SPDX", "License", "Copyright", "Text"):
            if required not in fields:
                raise SystemExit(f"{directory}/{name}: no {required} field")
        fields["Inputs"] = fields["Inputs"].split()
        fields["Text"] = fields["Text"].strip("\n")
        components.append(fields)
    return components


_MEMBER = (re.compile(r"^\((?P<archive>.+)\)(?P<member>.+)$"),  # GNU ld
           re.compile(r"^(?P<archive>.+\.a)\((?P<member>.+)\)$"))  # wasm-ld
_SHARED = re.compile(r"\.so(\.\d+)*$")


def linked_inputs(record):
    """The files of others that a link took code from, normalised and sorted:
    each archive a member was taken from, each object file. Left out: the
    project's own (named relative to the build tree), archives only
    searched, and shared libraries, which the program loads, not carries."""
    inputs = set()
    with open(record, encoding="utf-8") as file:
        for line in file.read().splitlines():
            for pattern in _MEMBER:
                match = pattern.match(line)
                if match:
                    line = match["archive"]
                    break
            else:
                if line.endswith(".a"):
                    continue
            if os.path.isabs(line) and not _SHARED.search(line):
                inputs.add(os.path.normpath(line))
    return sorted(inputs)


def claims(component, path):
    """Whether one of the component's patterns matches PATH; as in a shell,
    "*" matches within one folder's name, never across a "/"."""
    return any(re.fullmatch(re.escape(pattern).replace(r"\*", "[^/]*"), path)
               for pattern in component["Inputs"])


def components_linked(catalogue, inputs):
    """[(component, [its inputs])] in catalogue order, and the inputs no
    component claims."""
    found, unclaimed = [], []
    for component in catalogue:
        mine = [path for path in inputs if claims(component, path)]
        if mine:
            found.append((component, mine))
    for path in inputs:
        if not any(claims(component, path) for component in catalogue):
            unclaimed.append(path)
    return found, unclaimed


def copyright_lines(component):
    return component["Copyright"].split("\n")


INTRODUCTION = """\
quickpick is under the MIT license (the file LICENSE, beside the
program or in its sources). Its program also contains code of others,
linked in when it was built; their notices follow."""


def heading(component, inputs):
    """The lines that say what a component is, where it comes from, which
    files of it went in and under which licence."""
    return [component.get("Homepage", ""),
            "Linked in: " + " ".join(sorted({os.path.basename(path) for path in inputs})),
            "License: " + component["SPDX"],
            *("Copyright " + line for line in copyright_lines(component))]


def render_text(found):
    parts = [INTRODUCTION + "\n"]
    for component, inputs in found:
        parts.append("\n".join(["", "=" * 72, component["Description"], *heading(component, inputs),
                                "", component["Text"], ""]))
    return "\n".join(parts)


def paragraphs(text):
    """TEXT's paragraphs (split at empty lines), each on one line."""
    return [" ".join(block.split()) for block in text.split("\n\n") if block.strip()]


def render_html(found):
    parts = [f"<p>{html.escape(paragraphs(INTRODUCTION)[0])}</p>"]
    for component, inputs in found:
        parts.append(f"<h2>{html.escape(component['Description'])}</h2>")
        parts.append("<p>" + "<br>".join(html.escape(line) for line in heading(component, inputs)) + "</p>")
        parts.extend(f"<p>{html.escape(paragraph)}</p>" for paragraph in paragraphs(component["Text"]))
    return "\n".join(parts) + "\n"


def deb_field(name, value):
    """A field of Debian's copyright format: continuation lines indented, an
    empty line as " ."."""
    lines = value.split("\n")
    return "\n".join([f"{name}: {lines[0]}"] + [" " + (line or ".") for line in lines[1:]])


def render_deb(base, found):
    stanzas = [base.rstrip("\n")]
    for component, inputs in found:
        text = component["Text"]
        if "Debian-Text" in component:
            text += "\n\n" + component["Debian-Text"].strip("\n")
        stanzas.append("\n".join([
            deb_field("Files", "\n".join(inputs)),
            deb_field("Copyright", component["Copyright"]),
            deb_field("License", component["License"] + "\n" + text),
            deb_field("Comment", component["Description"] + ".")]))
    return "\n\n".join(stanzas) + "\n"


def debian_package(path):
    """(package, architecture, version, source, source version) of the
    installed Debian package that holds PATH."""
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


# Licences the SPDX list does not name, with the words that grant them.
EXTRACTED_LICENCES = {
    "LicenseRef-public-domain": "The code is placed in the public domain by its authors.",
}


def render_sbom(catalogue, copyright_text, version, created, downloads):
    """The SPDX 2.3 document (a dict) of DOWNLOADS: [(path, record or None)]."""
    quickpick = "SPDXRef-Package-quickpick"
    packages = [{
        "SPDXID": quickpick, "name": "quickpick", "versionInfo": version,
        "supplier": "Organization: the quickpick developers",
        "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
        "licenseConcluded": "MIT", "licenseDeclared": "MIT",
        "copyrightText": copyright_text,
        "primaryPackagePurpose": "APPLICATION"}]
    files, relationships = [], [
        {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES", "relatedSpdxElement": quickpick}]
    seen = {}
    for path, record in downloads:
        name = os.path.basename(path)
        file_id = spdx_id("File", name)
        licences = ["MIT"]
        found = []
        if record:
            found, unclaimed = components_linked(catalogue, linked_inputs(record))
            if unclaimed:
                raise SystemExit(f"{record}: no notice for {', '.join(unclaimed)}")
        for component, inputs in found:
            licences.append(component["SPDX"])
            owners = sorted({debian_package(path) for path in inputs})
            for package, architecture, package_version, source, source_version in owners:
                package_id = spdx_id("Package", package, architecture, package_version)
                if package_id not in seen:
                    seen[package_id] = True
                    packages.append({
                        "SPDXID": package_id, "name": package, "versionInfo": package_version,
                        "description": component["Description"],
                        "sourceInfo": f"built from the Debian source package {source} {source_version}",
                        "homepage": component.get("Homepage", "NOASSERTION"),
                        "downloadLocation": f"https://snapshot.debian.org/package/{source}/{source_version}/",
                        "filesAnalyzed": False,
                        "licenseConcluded": component["SPDX"], "licenseDeclared": component["SPDX"],
                        "copyrightText": "\n".join(copyright_lines(component)),
                        "externalRefs": [{
                            "referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                            "referenceLocator": f"pkg:deb/debian/{package}@"
                                                f"{urllib.parse.quote(package_version, safe='')}?arch={architecture}"}],
                        "primaryPackagePurpose": "LIBRARY"})
                relationships.append({"spdxElementId": file_id, "relationshipType": "STATIC_LINK",
                                      "relatedSpdxElement": package_id})
        files.append({
            "SPDXID": file_id, "fileName": "./" + name,
            "checksums": [{"algorithm": "SHA1", "checksumValue": digest(path, "sha1")},
                          {"algorithm": "SHA256", "checksumValue": digest(path, "sha256")}],
            "licenseConcluded": " AND ".join(f"({licence})" if " " in licence else licence
                                             for licence in dict.fromkeys(licences)),
            "copyrightText": "NOASSERTION"})
        relationships.append({"spdxElementId": quickpick, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": file_id})
    used = json.dumps(packages + files)
    extracted = [{"licenseId": licence, "name": "public domain", "extractedText": text}
                 for licence, text in EXTRACTED_LICENCES.items() if licence in used]
    checksums = hashlib.sha256("".join(f["checksums"][1]["checksumValue"] for f in files).encode()).hexdigest()
    document = {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"quickpick-{version}",
        # Unique to these very downloads, and the same whoever makes them.
        "documentNamespace": f"https://quickpick.example.org/spdx/quickpick-{version}-{checksums}",
        "creationInfo": {
            "created": datetime.datetime.fromtimestamp(created, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": ["Organization: the quickpick developers", "Tool: quickpick-tools-release"]},
        "packages": packages, "files": files, "relationships": relationships}
    if extracted:
        document["hasExtractedLicensingInfos"] = extracted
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
                                         linked_inputs(arguments.inputs))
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
