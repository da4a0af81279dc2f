#!/usr/bin/python3
"""The release's software bill of materials, in SPDX 2.3's JSON.

Usage: sbom.py --catalogue DIR --licence LICENSE --version VERSION
               --created EPOCH --output FILE DOWNLOAD[=RECORD]...

Each DOWNLOAD is a package of its own, generated from the source tarball;
each Debian package whose files the linker took into a download's program
(RECORD, link_record.py) is one that the download links statically, its
licence as the catalogue (catalogue.py) says.
"""

import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess
import urllib.parse
import uuid

from catalogue import components_linked, copyright_lines, licence_text, read_catalogue
from link_record import file_of, linked_units, unit_name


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
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--licence", required=True, help="the project's LICENSE")
    parser.add_argument("--version", required=True)
    parser.add_argument("--created", type=int, required=True, help="seconds since 1970 (SOURCE_DATE_EPOCH)")
    parser.add_argument("--output", required=True)
    parser.add_argument("downloads", nargs="+", metavar="DOWNLOAD[=RECORD]")
    arguments = parser.parse_args()
    downloads = [(path, record or None) for path, _, record in
                 (download.partition("=") for download in arguments.downloads)]
    with open(arguments.licence, encoding="utf-8") as file:
        copyright_text = next(line for line in file.read().splitlines() if line.startswith("Copyright"))
    document = render_sbom(read_catalogue(arguments.catalogue), copyright_text, arguments.version,
                           arguments.created, downloads)
    with open(arguments.output, "w", encoding="utf-8") as file:
        json.dump(document, file, indent=2, ensure_ascii=False)
        file.write("\n")


if __name__ == "__main__":
    main()
