#!/usr/bin/env python3
"""tools/set-version on a scratch copy of the documents, each row an edit of
them and the runs that follow: what it writes, what it refuses with nothing
written, and what the documents check says after it.

Usage: set_version_test.py ROOT
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_versions  # noqa: E402

ROOT = os.path.abspath(sys.argv.pop() if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "set-version")
V = check_versions.project_version(ROOT)  # the tree's version, whatever it is
major, minor, patch = V.split(".")
N = "%s.%s.%d" % (major, minor, int(patch) + 1)  # the next patch
FIRST_HEADING = r"^\d+\.\d+\.\d+ \(.*\)$"
PROJECT = r"project\(quickpick[^)]*\)"
DAY = "2099-01-05"
# Each copy's changelog entry is first dated in the past: set-version dates a
# new entry today, which must follow it, whatever day the tree bears.
PAST = ("doc/changelog", r"^( -- .*?  ).*$", r"\1Mon, 14 Dec 2026 12:00:00 +0000")
GREEN = []

# name; the edits of the copy (path, a pattern its first match of which is
# replaced, by what); the runs (arguments, status); what the files then
# hold (path, pattern) and lack (path, pattern); the check's failures (a
# pattern each), GREEN for none
ROWS = [
    ("the next patch after a dated release: new entries on top",
     [("NEWS", FIRST_HEADING, V + " (2026-12-14)")],
     [([N], 0)],
     [("CMakeLists.txt", r"VERSION %s\b" % re.escape(N)),
      ("NEWS", r"\n%s \(unreleased\)\n\n\* UNWRITTEN" % re.escape(N)), ("NEWS", r"\n%s \(2026-12-14\)\n" % re.escape(V)),
      ("doc/changelog", r"^quickpick \(%s\) unstable; urgency=medium\n\n  \* UNWRITTEN" % re.escape(N)),
      ("doc/changelog", r"\nquickpick \(%s\) " % re.escape(V)),
      ("README.md", r"quickpick-%s-win64\.zip" % re.escape(N)), ("doc/quickpick.1", r'"quickpick %s"' % re.escape(N))],
     [("README.md", r"quickpick-%s-" % re.escape(V)), ("doc/README.txt", r"quickpick-%s-" % re.escape(V)),
      ("README.ja.md", r"refs/tags/v%s\b" % re.escape(V))],
     GREEN),
    ("a version never released becomes the next: no entry left unreleased",
     [("NEWS", FIRST_HEADING, V + " (unreleased)")],
     [([N], 0)],
     [("NEWS", r"\n%s \(unreleased\)\n" % re.escape(N)), ("doc/changelog", r"^quickpick \(%s\) " % re.escape(N))],
     [("NEWS", r"\n%s \(" % re.escape(V)), ("NEWS", "UNWRITTEN"), ("doc/changelog", r"quickpick \(%s\)" % re.escape(V)),
      ("doc/changelog", "UNWRITTEN")],
     GREEN),
    ("the release day dates all four",
     [("NEWS", FIRST_HEADING, V + " (unreleased)")],
     [([V, DAY], 0)],
     [("NEWS", r"\n%s \(%s\)\n" % (re.escape(V), DAY)), ("doc/quickpick.1", r"^\.TH QUICKPICK 1 %s " % DAY),
      ("doc/quickpick.ja.1", r"\n\.TH QUICKPICK 1 %s " % DAY),
      ("doc/changelog", r"^ -- .*>  Mon, 05 Jan 2099 12:00:00 \+0000$")],
     [("NEWS", "unreleased")],
     GREEN),
    ("prepared, then released with the entries unwritten: the check refuses",
     [("NEWS", FIRST_HEADING, V + " (2026-12-14)")],
     [([N], 0), ([N, DAY], 1)],
     [("NEWS", r"\n%s \(%s\)\n" % (re.escape(N), DAY))], [],
     [r"^NEWS:\d+: the release's entry still says UNWRITTEN", r"^doc/changelog:\d+: the release's entry still says"]),
    ("project() on one line",
     [("NEWS", FIRST_HEADING, V + " (unreleased)"),
      ("CMakeLists.txt", PROJECT, "project(quickpick VERSION %s LANGUAGES CXX)" % V)],
     [([N], 0)],
     [("CMakeLists.txt", r"project\(quickpick VERSION %s LANGUAGES CXX\)" % re.escape(N))], [], GREEN),
    ("a day not after the previous entry: refused, nothing written",
     [("NEWS", FIRST_HEADING, V + " (2026-12-14)")],
     [([N], 0), ([N, "2000-01-01"], 1)],
     [("NEWS", r"\n%s \(unreleased\)\n" % re.escape(N))], [("doc/quickpick.1", "2000-01-01")],
     GREEN),
    ("a second release on the previous one's day: a minute after it",
     [("NEWS", FIRST_HEADING, "%s (%s)" % (V, DAY)), ("doc/changelog", r"^( -- .*?  ).*$", r"\1Mon, 05 Jan 2099 12:00:00 +0000"),
      ("doc/quickpick.1", r"^(\.TH \S+ \S+ )\S+", r"\g<1>" + DAY), ("doc/quickpick.ja.1", r"^(\.TH \S+ \S+ )\S+", r"\g<1>" + DAY)],
     [([N, DAY], 1)],
     [("doc/changelog", r"^ -- .*>  Mon, 05 Jan 2099 12:01:00 \+0000\n\nquickpick \(%s\)" % re.escape(V))], [],
     [r"^NEWS:\d+: the release's entry still says UNWRITTEN", r"^doc/changelog:\d+: the release's entry still says"]),
    ("a version that is not X.Y.Z: refused, nothing written",
     [], [([V + ".1"], 1), (["1.0"], 1)],
     [("CMakeLists.txt", r"VERSION %s\b" % re.escape(V))], [("CMakeLists.txt", r"VERSION 1\.0\s")], None),
    ("a day that is not one: refused, nothing written",
     [], [([N, "2027-02-30"], 1), ([N, "20270105"], 1)],
     [("CMakeLists.txt", r"VERSION %s\b" % re.escape(V))], [], None),
    ("an earlier version left unreleased under a dated one: the check names it",
     [("NEWS", FIRST_HEADING, "%s (%s)\n\n* Mended.\n\n%s (unreleased)" % (N, DAY, V))],
     [([N, DAY], 1)],
     [], [],
     [r"^NEWS:\d+: %s is called unreleased under %s \(%s\)$" % (re.escape(V), re.escape(N), DAY),
      r"^doc/changelog:\d+: the release's entry still says UNWRITTEN"]),
]


def files_of(root):
    found = {}
    for path in check_versions.documents(root) + ["CMakeLists.txt"]:
        with open(os.path.join(root, path), "rb") as file:
            found[path] = file.read()
    return found


class SetVersion(unittest.TestCase):
    def test_rows(self):
        for name, edits, runs, holds, lacks, check in ROWS:
            with self.subTest(name):
                scratch = tempfile.mkdtemp(prefix="set-version-")
                try:
                    os.mkdir(os.path.join(scratch, "doc"))
                    for path, data in files_of(ROOT).items():
                        # The tree between preparing a version and writing its
                        # entries says UNWRITTEN; the copies start written, so
                        # that a row's verdict is the tool's, not the tree's.
                        if path in ("NEWS", "doc/changelog"):
                            data = data.replace(b"UNWRITTEN", b"A change.")
                        with open(os.path.join(scratch, path), "wb") as file:
                            file.write(data)
                    for path, pattern, replacement in [PAST] + edits:
                        with open(os.path.join(scratch, path), encoding="utf-8") as file:
                            text = file.read()
                        edited, found = re.subn(pattern, lambda m: m.expand(replacement), text, count=1, flags=re.M)
                        self.assertTrue(found, "the edit's pattern %r is gone from %s" % (pattern, path))
                        with open(os.path.join(scratch, path), "w", encoding="utf-8") as file:
                            file.write(edited)
                    for arguments, status in runs:
                        before = files_of(scratch)
                        run = subprocess.run([TOOL, "-C", scratch] + arguments, capture_output=True, text=True)
                        said = run.stdout + run.stderr
                        self.assertEqual(run.returncode, status, "%s: %s" % (arguments, said))
                        self.assertNotIn("Traceback", said)
                        if status == 0:  # it ends with the check's verdict
                            self.assertEqual(run.stdout.splitlines()[-1:], [check_versions.PASSED % arguments[0]])
                        if status and run.stderr:  # a refusal of the tool's own, not the check's
                            self.assertEqual(files_of(scratch), before, "%s was refused, but wrote" % arguments)
                            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    after = {path: data.decode("utf-8") for path, data in files_of(scratch).items()}
                    for path, pattern in holds:
                        self.assertTrue(re.search(pattern, after[path], re.M), "%s lacks %r" % (path, pattern))
                    for path, pattern in lacks:
                        self.assertFalse(re.search(pattern, after[path], re.M), "%s holds %r" % (path, pattern))
                    if check is not None:
                        _, failures = check_versions.check(scratch)
                        self.assertEqual(len(failures), len(check), failures)
                        for failure, pattern in zip(failures, check):
                            self.assertRegex(failure, pattern)
                finally:
                    shutil.rmtree(scratch)


if __name__ == "__main__":
    unittest.main(verbosity=2)
