#!/usr/bin/env python3
"""Checks that every version the documents name is the project's own.

Usage: check_versions.py VERSION FILE...

A version is any X.Y.Z after "quickpick" and a blank, a hyphen, an
underscore or " (" (the manual pages' headers, the changelog's entries, the
downloads' names). The changelog's first entry must be VERSION; every other
mention, in any file, must be VERSION too. Prints each mismatch; exits 1 if
there is any, or if a file names no version at all.
"""

import re
import sys

MENTION = re.compile(r"quickpick(?:[ _-]| \()(\d+\.\d+\.\d+)")


def main():
    version, paths = sys.argv[1], sys.argv[2:]
    failures = []
    for path in paths:
        text = open(path, encoding="utf-8-sig").read()
        found = [(text.count("\n", 0, m.start()) + 1, m.group(1)) for m in MENTION.finditer(text)]
        if not found:
            failures.append("%s: names no version" % path)
        if path.endswith("changelog"):
            found = found[:1]  # earlier entries keep their own versions
        failures += ["%s:%d: %s, not %s" % (path, line, got, version)
                     for line, got in found if got != version]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
