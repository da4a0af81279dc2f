#!/usr/bin/env python3
"""run_row's own cases: it passes a row only when every condition holds,
and a failed row names the conditions that failed and no other, so the
reader of a red test is told what happened, not what might have."""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_rows import run_row  # noqa: E402

REFUSAL = "print('tool: refused: the zip lists a.txt twice'); raise SystemExit(1)"

# name, the tool's Python, the row's status, line, absent words, the first
# line run_row prints ({root}: the row's root)
ROWS = [
    ("all as the row says", REFUSAL, 1, "lists a.txt twice", (),
     "ok: row: status 1: tool: refused: the zip lists a.txt twice"),
    ("another status", REFUSAL.replace("(1)", "(2)"), 1, "lists a.txt twice", (),
     "FAILED: row: status 2, not 1"),
    ("a status 0 where a refusal was due", REFUSAL.replace("(1)", "(0)"), 1, "lists a.txt twice", (),
     "FAILED: row: status 0, not 1"),
    ("not the row's words", REFUSAL.replace("twice", "again"), 1, "lists a.txt twice", (),
     "FAILED: row: no line with 'lists a.txt twice'"),
    ("the words on a long line", "print('x' * 300 + ' lists a.txt twice'); raise SystemExit(1)", 1,
     "lists a.txt twice", (), "FAILED: row: the line with 'lists a.txt twice' is 318 characters, not under 300"),
    ("a word it must not say", "print('verified: the zip lists a.txt twice'); raise SystemExit(1)", 1,
     "lists a.txt twice", ("verified", "signed"), "FAILED: row: said 'verified'"),
    ("a traceback after its line", "print('tool: the zip lists a.txt twice'); raise ValueError('a.txt')", 1,
     "lists a.txt twice", (), "FAILED: row: a traceback"),
    ("a file written under the root", "open('{root}/a.txt', 'w').write('x'); " + REFUSAL, 1, "lists a.txt twice",
     (), "FAILED: row: changed under {root}: {root}/a.txt"),
    ("two conditions, both named", "print('refused'); raise SystemExit(0)", 1, "lists a.txt twice", (),
     "FAILED: row: status 0, not 1; no line with 'lists a.txt twice'"),
]


class RunRow(unittest.TestCase):
    def test_rows(self):
        for name, tool, status, line, absent, said in ROWS:
            with self.subTest(name):
                root = tempfile.mkdtemp(prefix="tool-rows-")
                try:
                    printed = io.StringIO()
                    with contextlib.redirect_stdout(printed):
                        passed = run_row("row", [sys.executable, "-c", tool.replace("{root}", root)], status, line,
                                         root, absent)
                    first = printed.getvalue().split("\n")[0]
                    self.assertEqual(first, said.replace("{root}", root), printed.getvalue())
                    self.assertEqual(passed, said.startswith("ok:"))
                finally:
                    shutil.rmtree(root)


if __name__ == "__main__":
    unittest.main(verbosity=2)
