#!/usr/bin/python3
"""Checks a release's software bill of materials by SPDX 2.3's rules, and
against the release's SHA256SUMS.

Usage: check_sbom.py --node-modules DIR SBOM [SHA256SUMS]

- Its structure: the required fields and their types, identifier syntax and
  the relationship types, by the schema beside this script
  (spdx-2.3.schema.json, checked with Debian's python3-jsonschema).
- What a schema cannot say: every SPDXID unique and every one a
  relationship names in the document; a package whose files were not
  analysed (filesAnalyzed false) contains no file (clause 7.8), and one
  whose files were analysed has a verification code; the document DESCRIBES
  something; every package has a supplier and a version (the NTIA minimum
  elements); each Debian package's purl has its arch and distro qualifiers.
- Every licence expression parses as SPDX's, with every licence and
  exception identifier on SPDX's lists (spdx-expression-parse with the lists
  spdx-license-ids and spdx-exceptions from npm, in DIR: Debian 12's lists
  lack GCC-exception-2.0-note), and every LicenseRef- is declared with its
  text.
- With SHA256SUMS: the downloads are exactly those of SHA256SUMS (but the
  bill itself, the build record and a program's detached signature, which
  is made of nothing the bill could name), each with the same SHA-256.
"""
import argparse
import json
import os
import re
import subprocess
import sys

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
DEBIAN_PURL = re.compile(r"^pkg:deb/debian/[a-z0-9][a-z0-9+.-]*(@[^?]+)?\?arch=[a-z0-9-]+&distro=debian-\d+$")


def licence_failures(expressions, declared, node_modules):
    """What is wrong with EXPRESSIONS: not SPDX, or naming a LicenseRef- that
    is not in DECLARED."""
    failures = []
    for expression in expressions:
        refs = set(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", expression))
        failures += [f"{expression}: {ref} is not declared in hasExtractedLicensingInfos"
                     for ref in sorted(refs - declared)]
    parse = subprocess.run(
        ["node", "-e", "const parse = require('spdx-expression-parse');"
                       "for (const e of JSON.parse(process.argv[1])) {"
                       "  try { parse(e); } catch (error) { console.log(e + ': ' + error.message); } }",
         json.dumps([e for e in expressions if e not in ("NOASSERTION", "NONE")])],
        env=dict(os.environ, NODE_PATH=node_modules), stdout=subprocess.PIPE, text=True, check=True)
    return failures + [f"not an SPDX licence expression: {line}" for line in parse.stdout.splitlines()]


def validate(document, node_modules):
    """Every way DOCUMENT breaks SPDX 2.3's rules, as sentences."""
    with open(os.path.join(HERE, "spdx-2.3.schema.json"), encoding="utf-8") as file:
        schema = json.load(file)
    failures = [f"at /{'/'.join(map(str, error.absolute_path))}: {error.message}"
                for error in jsonschema.Draft202012Validator(schema).iter_errors(document)]
    if failures:
        return failures  # the rules below read what the schema vouches for

    packages, files = document.get("packages", []), document.get("files", [])
    relationships = document.get("relationships", [])
    ids = ["SPDXRef-DOCUMENT"] + [element["SPDXID"] for element in packages + files]
    failures += [f"SPDXID {i} used twice" for i in sorted(set(ids)) if ids.count(i) > 1]
    for relationship in relationships:
        for end in ("spdxElementId", "relatedSpdxElement"):
            if relationship[end] not in ids + ["NONE", "NOASSERTION"]:
                failures.append(f"a {relationship['relationshipType']} relationship names "
                                f"{relationship[end]}, which the document lacks")
    if not any(r["relationshipType"] == "DESCRIBES" for r in relationships) and not document.get(
            "documentDescribes"):
        failures.append("the document DESCRIBES nothing")

    file_ids = {f["SPDXID"] for f in files}
    for package in packages:
        name = package["SPDXID"]
        analysed = package.get("filesAnalyzed", True)
        contained = [r["relatedSpdxElement"] for r in relationships
                     if r["spdxElementId"] == name and r["relationshipType"] == "CONTAINS"
                     and r["relatedSpdxElement"] in file_ids]
        contained += [r["spdxElementId"] for r in relationships
                      if r["relatedSpdxElement"] == name and r["relationshipType"] == "CONTAINED_BY"
                      and r["spdxElementId"] in file_ids]
        if not analysed and (contained or package.get("hasFiles")):
            failures.append(f"{name}: filesAnalyzed is false, yet it contains files "
                            f"({', '.join(contained + package.get('hasFiles', []))}): clause 7.8 forbids it")
        if analysed and "packageVerificationCode" not in package:
            failures.append(f"{name}: its files were analysed, and it has no packageVerificationCode")
        for field in ("supplier", "versionInfo"):
            if field not in package:
                failures.append(f"{name} has no {field} (an NTIA minimum element)")
        for ref in package.get("externalRefs", []):
            locator = ref["referenceLocator"]
            if ref["referenceType"] == "purl" and locator.startswith("pkg:deb/") and not DEBIAN_PURL.match(locator):
                failures.append(f"{name}: {locator} is not a Debian purl with arch and distro qualifiers")

    declared = {info["licenseId"] for info in document.get("hasExtractedLicensingInfos", [])}
    expressions = sorted({element[field] for element in packages + files
                          for field in ("licenseConcluded", "licenseDeclared") if field in element} |
                         {licence for element in files for licence in element.get("licenseInfoInFiles", [])})
    return failures + licence_failures(expressions, declared, node_modules)


def download_failures(document, sbom_path, sums_path):
    sums = {}
    with open(sums_path, encoding="utf-8") as file:
        for line in file:
            checksum, name = line.split(maxsplit=1)
            sums[name.strip().lstrip("*")] = checksum
    listed = {}
    for package in document.get("packages", []):
        if "packageFileName" in package:
            checksums = {c["algorithm"]: c["checksumValue"] for c in package.get("checksums", [])}
            listed[package["packageFileName"]] = checksums.get("SHA256")
    expected = {name for name in sums if name != os.path.basename(sbom_path)
                and not name.endswith((".buildinfo", ".exe.sig"))}
    failures = []
    for name in sorted(expected | set(listed)):
        if name not in listed:
            failures.append(f"{name} is in SHA256SUMS and not in the bill of materials")
        elif name not in sums:
            failures.append(f"{name} is in the bill of materials and not in SHA256SUMS")
        elif listed[name] != sums[name]:
            failures.append(f"{name}: SHA-256 {listed[name]} in the bill of materials, {sums[name]} in SHA256SUMS")
    return failures, len(listed)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--node-modules", required=True)
    parser.add_argument("sbom")
    parser.add_argument("sums", nargs="?")
    arguments = parser.parse_args()
    with open(arguments.sbom, encoding="utf-8") as file:
        document = json.load(file)
    failures = validate(document, arguments.node_modules)
    downloads = 0
    if arguments.sums and not failures:
        more, downloads = download_failures(document, arguments.sbom, arguments.sums)
        failures += more
    for failure in failures:
        print(f"{arguments.sbom}: {failure}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"{arguments.sbom}: valid SPDX 2.3, {len(document.get('packages', []))} packages"
          + (f", {downloads} downloads, each as SHA256SUMS has it" if arguments.sums else ""))


if __name__ == "__main__":
    main()
