#!/usr/bin/python3
"""Checks a release's software bill of materials against its SHA256SUMS.

Usage: check_sbom.py SBOM SHA256SUMS

The SBOM must be an SPDX 2.3 JSON document whose identifiers are well formed
and unique, whose relationships join only elements it has, whose licence
expressions are SPDX expressions (checked with Debian's spdx-expression-parse
under node), and which lists exactly the downloads of SHA256SUMS (but itself
and the build record) with the same SHA-256 each.
"""
import json
import os
import re
import subprocess
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sbom_path, sums_path = sys.argv[1:]
    failures = []
    with open(sbom_path, encoding="utf-8") as file:
        document = json.load(file)
    if document.get("spdxVersion") != "SPDX-2.3" or document.get("dataLicense") != "CC0-1.0":
        failures.append("not an SPDX 2.3 document with data licence CC0-1.0")

    elements = [document] + document.get("packages", []) + document.get("files", [])
    ids = [element.get("SPDXID", "") for element in elements]
    failures += [f"malformed SPDXID {i!r}" for i in ids if not re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", i)]
    failures += [f"SPDXID {i} used twice" for i in sorted(set(ids)) if ids.count(i) > 1]
    for relationship in document.get("relationships", []):
        for end in ("spdxElementId", "relatedSpdxElement"):
            if relationship.get(end) not in ids:
                failures.append(f"a relationship names {relationship.get(end)!r}, which the document lacks")
    if not any(r.get("relationshipType") == "DESCRIBES" for r in document.get("relationships", [])):
        failures.append("the document DESCRIBES nothing")

    expressions = sorted({element[field] for element in elements
                          for field in ("licenseConcluded", "licenseDeclared") if field in element})
    parse = subprocess.run(
        ["node", "-e", "const parse = require('spdx-expression-parse');"
                       "for (const e of JSON.parse(process.argv[1])) {"
                       "  try { parse(e); } catch (error) { console.log(e + ': ' + error.message); } }",
         json.dumps(expressions)],
        env=dict(os.environ, NODE_PATH="/usr/share/nodejs"), stdout=subprocess.PIPE, text=True, check=True)
    failures += [f"not an SPDX licence expression: {line}" for line in parse.stdout.splitlines()]

    sums = {}
    with open(sums_path, encoding="utf-8") as file:
        for line in file:
            checksum, name = line.split(maxsplit=1)
            sums[name.strip().lstrip("*")] = checksum
    listed = {}
    for entry in document.get("files", []):
        checksums = {c["algorithm"]: c["checksumValue"] for c in entry.get("checksums", [])}
        if "SHA1" not in checksums:
            failures.append(f"{entry.get('fileName')} has no SHA1, which SPDX 2.3 requires")
        listed[os.path.basename(entry.get("fileName", ""))] = checksums.get("SHA256")
    expected = {name for name in sums
                if name != os.path.basename(sbom_path) and not name.endswith(".buildinfo")}
    for name in sorted(expected | set(listed)):
        if name not in listed:
            failures.append(f"{name} is in SHA256SUMS and not in the bill of materials")
        elif name not in sums:
            failures.append(f"{name} is in the bill of materials and not in SHA256SUMS")
        elif listed[name] != sums[name]:
            failures.append(f"{name}: SHA-256 {listed[name]} in the bill of materials, {sums[name]} in SHA256SUMS")

    for failure in failures:
        print(f"{sbom_path}: {failure}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"{sbom_path}: SPDX 2.3, {len(document['packages'])} packages, {len(listed)} downloads, "
          "each as SHA256SUMS has it")


if __name__ == "__main__":
    main()
