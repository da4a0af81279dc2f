#!/usr/bin/env python3
"""Checks that every version the documents name is the project's own, and
that the release's documents bear one date.

Usage: check_versions.py ROOT
       check_versions.py --plant ROOT

The version is what tools/project-version reads from ROOT's CMakeLists.txt
(the one reading release/make makes). A version is any X.Y.Z after
"quickpick" and a blank, a hyphen, an underscore or " (" (the manual pages'
headers, the changelog's entries, the downloads' names) or after
"refs/tags/v" (the tag an attestation names), or at the start of a line of
NEWS (its entries' headings). Every Markdown file at ROOT and in
doc/, NEWS, and every text file in doc/ is read; those users or packagers
read first must name a version at all. In NEWS and the changelog only the
first entry is the release's: earlier ones keep their own versions.

One date: the manual pages' headers, the changelog's first entry and the
heading of NEWS's first entry (or "unreleased" there, until the release
day) all say the same day. Only the first entry of NEWS may be unreleased:
an earlier version left "unreleased" under a newer one was released
undated. On the release day (NEWS's first heading dated), neither new entry
may still say UNWRITTEN, the words tools/set-version writes in them.
tools/set-version sets the version and the dates.

--plant checks the checker: a copy of ROOT's documents bumped to the next
patch version, with project() on one line and the zip's readme
(doc/README.txt) left behind, must fail on that readme alone.
"""

import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile

MENTION = re.compile(r"(?:quickpick(?:[ _-]| \()|refs/tags/v)(\d+\.\d+\.\d+)")
HEADING = re.compile(r"^(\d+\.\d+\.\d+) \((.*)\)$", re.M)  # NEWS: "1.0.1 (2026-12-20)"
PASSED = "every document names version %s, and the release's documents bear one date"
UNWRITTEN = "UNWRITTEN"  # tools/set-version's words for an entry's text still to write
# Read first by users and packagers: each must say which version it is.
# (The maintainers' documents need not; any version they name is checked.)
NAMED = ["README.md", "README.ja.md", "NEWS", "doc/README", "doc/README.txt",
         "doc/README.ja.txt", "doc/changelog", "doc/quickpick.1", "doc/quickpick.ja.1"]


def read(root, path, encoding="utf-8"):
    with open(os.path.join(root, path), encoding=encoding) as file:
        return file.read()


def project_version(root):
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "project-version")
    return subprocess.run([tool, root], capture_output=True, text=True, check=True).stdout.strip()


def documents(root):
    """Every document under ROOT that may name a version, relative to ROOT."""
    found = [f for f in sorted(os.listdir(root)) if f.endswith(".md") or f == "NEWS"]
    doc = os.path.join(root, "doc")
    for name in sorted(os.listdir(doc)):
        try:
            read(doc, name, "utf-8-sig")
        except (UnicodeDecodeError, IsADirectoryError):
            continue  # pictures
        found.append("doc/" + name)
    return found


def first_entry(path, text):
    """The part of a changelog or NEWS that the release itself wrote."""
    if path.endswith("changelog"):
        entries = [m.start() for m in re.finditer(r"^quickpick \(", text, re.M)]
    elif path == "NEWS":
        entries = [m.start() for m in HEADING.finditer(text)]
    else:
        return text
    return text[:entries[1]] if len(entries) > 1 else text


def dates(root):
    """The date each dated document gives the release, as YYYY-MM-DD (or
    "unreleased" for NEWS)."""
    found = {}
    for page in ("doc/quickpick.1", "doc/quickpick.ja.1"):
        header = re.search(r"^\.TH \S+ \S+ (\S+)", read(root, page, "utf-8"), re.M)
        found[page] = header.group(1) if header else None
    trailer = re.search(r"^ -- .*?  (.*)$", read(root, "doc/changelog", "utf-8"), re.M)
    found["doc/changelog"] = (datetime.datetime.strptime(trailer.group(1), "%a, %d %b %Y %H:%M:%S %z")
                              .strftime("%Y-%m-%d") if trailer else None)
    heading = HEADING.search(read(root, "NEWS", "utf-8"))
    found["NEWS"] = heading.group(2) if heading else None
    return found


def check(root):
    version = project_version(root)
    failures = []
    for path in documents(root):
        text = read(root, path, "utf-8-sig")
        mentions = list(MENTION.finditer(text))
        if path == "NEWS":
            mentions += list(HEADING.finditer(text))
        if not mentions and path in NAMED:
            failures.append("%s: names no version" % path)
        release = len(first_entry(path, text))
        failures += ["%s:%d: %s, not %s" % (path, text.count("\n", 0, m.start()) + 1, m.group(1), version)
                     for m in sorted(mentions, key=lambda m: m.start())
                     if m.start() < release and m.group(1) != version]
    news = read(root, "NEWS", "utf-8")
    headings = list(HEADING.finditer(news))
    failures += ["NEWS:%d: %s is called unreleased under %s"
                 % (news.count("\n", 0, m.start()) + 1, m.group(1), headings[0].group(0))
                 for m in headings[1:] if m.group(2) == "unreleased"]
    given = dates(root)
    if given["NEWS"] not in (None, "unreleased"):
        for path in ("NEWS", "doc/changelog"):
            text = read(root, path, "utf-8")
            failures += ["%s:%d: the release's entry still says %s: write what changed"
                         % (path, text.count("\n", 0, m.start()) + 1, UNWRITTEN)
                         for m in re.finditer(UNWRITTEN, first_entry(path, text))]
    days = {day for page, day in given.items() if not (page == "NEWS" and day == "unreleased")}
    if len(days) != 1 or None in days:
        failures.append("the release's documents bear different dates: %s"
                        % ", ".join("%s %s" % item for item in sorted(given.items())))
    return version, failures


LEFT_BEHIND = "doc/README.txt"  # the readme inside the Windows zip


def plant(root):
    """A bump to the next patch version that forgot one readme must fail on
    that readme, and on nothing else."""
    version, _ = check(root)
    major, minor, patch = version.split(".")
    bumped = "%s.%s.%d" % (major, minor, int(patch) + 1)
    scratch = tempfile.mkdtemp(prefix="versions-")
    try:
        os.mkdir(os.path.join(scratch, "doc"))
        for path in documents(root):
            text = read(root, path, "utf-8-sig")
            if path != LEFT_BEHIND:
                text = text.replace(version, bumped)
            with open(os.path.join(scratch, path), "w", encoding="utf-8") as copy:
                copy.write(text)
        with open(os.path.join(scratch, "CMakeLists.txt"), "w") as cmake:
            cmake.write("project(quickpick VERSION %s LANGUAGES CXX)\n" % bumped)
        got, failures = check(scratch)
    finally:
        shutil.rmtree(scratch)
    if got != bumped:
        return ["project(quickpick VERSION %s ...) on one line was read as %r" % (bumped, got)]
    if not failures or not all(f.startswith(LEFT_BEHIND + ":") for f in failures):
        return ["a bump to %s that left %s behind should fail on it alone, but gave: %r"
                % (bumped, LEFT_BEHIND, failures)]
    return []


def main():
    planting = sys.argv[1] == "--plant"
    root = sys.argv[-1]
    if planting:
        failures = plant(root)
    else:
        version, failures = check(root)
    for failure in failures:
        print(failure)
    if not failures:
        print("a version left behind in %s is caught" % LEFT_BEHIND if planting else
              PASSED % version)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
