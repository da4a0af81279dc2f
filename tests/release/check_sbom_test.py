#!/usr/bin/python3
"""The bill of materials' checker against documents that break SPDX 2.3's
rules, one rule each: each must be rejected, for its own reason, and the
valid document they are made from must pass.

Usage: check_sbom_test.py --node-modules DIR [unittest arguments]
"""
import argparse
import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release", "gates"))
import check_sbom  # noqa: E402

NODE_MODULES = None


def valid():
    """A small document of the shape the release writes: a download made
    from the source tarball, statically linking a Debian package."""
    package = {"name": "quickpick", "versionInfo": "1.0.0", "supplier": "Organization: the quickpick developers",
               "downloadLocation": "NOASSERTION", "filesAnalyzed": False, "licenseConcluded": "MIT",
               "licenseDeclared": "MIT", "copyrightText": "Copyright (c) 2026 the quickpick developers"}
    return {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": "quickpick-1.0.0", "documentNamespace": "urn:uuid:ae4fb206-b12a-5554-a90c-1bb4f34ea96e",
        "creationInfo": {"created": "2026-12-14T00:00:00Z", "creators": ["Tool: quickpick-release-1.0.0"]},
        "packages": [
            dict(package, SPDXID="SPDXRef-Package-source", packageFileName="quickpick-1.0.0-source.tar.gz",
                 primaryPackagePurpose="SOURCE"),
            dict(package, SPDXID="SPDXRef-Package-tarball", packageFileName="quickpick-1.0.0-linux-x86_64.tar.gz",
                 licenseConcluded="MIT AND (GPL-3.0-or-later WITH GCC-exception-3.1) AND "
                                  "(LGPL-2.1-or-later WITH GCC-exception-2.0-note) AND LicenseRef-Lucent-gdtoa"),
            {"SPDXID": "SPDXRef-Package-musl-dev", "name": "musl-dev", "versionInfo": "1.2.3-1",
             "supplier": "Organization: Debian", "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
             "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION", "copyrightText": "NOASSERTION",
             "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                               "referenceLocator": "pkg:deb/debian/musl-dev@1.2.3-1?arch=amd64&distro=debian-12"}]}],
        "files": [{"SPDXID": "SPDXRef-File-notes", "fileName": "./NOTES",
                   "checksums": [{"algorithm": "SHA1", "checksumValue": "da39a3ee5e6b4b0d3255bfef95601890afd80709"}]}],
        "relationships": [
            {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
             "relatedSpdxElement": "SPDXRef-Package-tarball"},
            {"spdxElementId": "SPDXRef-Package-tarball", "relationshipType": "GENERATED_FROM",
             "relatedSpdxElement": "SPDXRef-Package-source"},
            {"spdxElementId": "SPDXRef-Package-tarball", "relationshipType": "STATIC_LINK",
             "relatedSpdxElement": "SPDXRef-Package-musl-dev"}],
        "hasExtractedLicensingInfos": [{"licenseId": "LicenseRef-Lucent-gdtoa", "extractedText": "Permission..."}],
    }


def package(document, name):
    return next(p for p in document["packages"] if p["SPDXID"] == name)


def relate(document, a, kind, b):
    document["relationships"].append({"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b})


# (name, how the valid document is broken, words the failure must hold)
BROKEN = [
    ("a package not analysed CONTAINS a file",
     lambda d: relate(d, "SPDXRef-Package-tarball", "CONTAINS", "SPDXRef-File-notes"), "clause 7.8"),
    ("a file CONTAINED_BY a package not analysed",
     lambda d: relate(d, "SPDXRef-File-notes", "CONTAINED_BY", "SPDXRef-Package-tarball"), "clause 7.8"),
    ("files analysed with no verification code",
     lambda d: package(d, "SPDXRef-Package-source").update(filesAnalyzed=True), "packageVerificationCode"),
    ("a required field missing", lambda d: d.pop("documentNamespace"), "'documentNamespace' is a required"),
    ("a field of the wrong type", lambda d: package(d, "SPDXRef-Package-source").update(filesAnalyzed="no"),
     "is not of type 'boolean'"),
    ("a malformed SPDXID", lambda d: package(d, "SPDXRef-Package-source").update(SPDXID="SPDXRef-a_b"),
     "does not match"),
    ("an SPDXID used twice", lambda d: package(d, "SPDXRef-Package-source").update(SPDXID="SPDXRef-Package-tarball"),
     "used twice"),
    ("an unknown relationship type",
     lambda d: relate(d, "SPDXRef-Package-tarball", "LINKS_STATICALLY", "SPDXRef-Package-musl-dev"), "is not one of"),
    ("a relationship to nothing",
     lambda d: relate(d, "SPDXRef-Package-tarball", "STATIC_LINK", "SPDXRef-Package-gone"), "which the document lacks"),
    ("nothing described", lambda d: d["relationships"].pop(0), "DESCRIBES nothing"),
    ("a package with no supplier", lambda d: package(d, "SPDXRef-Package-musl-dev").pop("supplier"), "no supplier"),
    ("a package with no version", lambda d: package(d, "SPDXRef-Package-musl-dev").pop("versionInfo"), "no versionInfo"),
    ("a Debian purl with no qualifiers",
     lambda d: package(d, "SPDXRef-Package-musl-dev")["externalRefs"][0].update(
         referenceLocator="pkg:deb/debian/musl-dev@1.2.3-1"), "arch and distro qualifiers"),
    ("an unknown licence", lambda d: package(d, "SPDXRef-Package-source").update(licenseConcluded="MIT-ish"),
     "not an SPDX licence expression"),
    ("an unknown exception",
     lambda d: package(d, "SPDXRef-Package-source").update(licenseConcluded="GPL-3.0-or-later WITH GCC-exception-9"),
     "not an SPDX licence expression"),
    ("a LicenseRef- without its text", lambda d: d.pop("hasExtractedLicensingInfos"), "is not declared"),
    ("a file without SHA1", lambda d: d["files"][0]["checksums"][0].update(algorithm="SHA256"), "does not contain"),
]


class CheckSbom(unittest.TestCase):
    def test_the_valid_document_passes(self):
        self.assertEqual(check_sbom.validate(valid(), NODE_MODULES), [])

    def test_each_broken_rule_is_reported(self):
        for name, breaking, words in BROKEN:
            with self.subTest(name):
                document = copy.deepcopy(valid())
                breaking(document)
                failures = check_sbom.validate(document, NODE_MODULES)
                self.assertTrue(any(words in failure for failure in failures), failures)


def main():
    global NODE_MODULES
    parser = argparse.ArgumentParser()
    parser.add_argument("--node-modules", required=True)
    arguments, rest = parser.parse_known_args()
    NODE_MODULES = arguments.node_modules
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
