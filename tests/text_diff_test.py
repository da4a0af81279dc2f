#!/usr/bin/env python3
"""text_diff's messages: where two texts part, decoded, with the caret under
the first differing character as a terminal draws it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import text_diff  # noqa: E402

SJIS_ERROR = "エラーです".encode("shift_jis")


class FirstDifference(unittest.TestCase):
    # name, expected, actual, (line, column) of the first difference
    ROWS = [
        ("equal", "abc\ndef", "abc\ndef", None),
        ("first character", "abc", "xbc", (1, 1)),
        ("inside the second line", "abc\ndef", "abc\ndxf", (2, 2)),
        ("actual ends early", "abc\ndef", "abc", (1, 4)),
        ("actual goes on", "abc", "abc\nmore", (1, 4)),
        ("a CR before the line feed", "08 11\n", "08 11\r\n", (1, 6)),
        ("a blank turned underscore", "08 11 12", "08_11_12", (1, 3)),
    ]

    def test_rows(self):
        for name, expected, actual, where in self.ROWS:
            with self.subTest(name):
                self.assertEqual(text_diff.first_difference(expected, actual), where)


class Describe(unittest.TestCase):
    def test_equal_texts_say_nothing(self):
        self.assertIsNone(text_diff.describe(SJIS_ERROR, SJIS_ERROR))
        self.assertIsNone(text_diff.describe("abc", "abc"))

    # name, expected, actual, encoding, lines the message must hold (the
    # caret line as drawn, its blanks counted)
    ROWS = [
        ("Shift_JIS decoded, caret under the wide character",
         "何口ですか:エラーです".encode("shift_jis"), "何口ですか:エラーでした".encode("shift_jis"),
         text_diff.SHIFT_JIS,
         ["the output differs from what was expected at line 1, column 11 (Shift_JIS, decoded):",
          "  expected 1: 何口ですか:エラーです",
          "  actual   1: 何口ですか:エラーでした",
          " " * (len("  expected 1: ") + 19) + "^"]),
        ("UTF-8 decoded",
         "エラーです".encode(), "エラーだ".encode(), text_diff.UTF8,
         ["the output differs from what was expected at line 1, column 4 (UTF-8, decoded):",
          "  actual   1: エラーだ"]),
        ("a byte the encoding cannot take, in its place",
         b"ab", b"a\x80", text_diff.UTF8,
         ["  actual   1: a\\x80"]),
        ("a CR shown where the line ends differ",
         b"08 11\n", b"08 11\r\n", text_diff.SHIFT_JIS,
         ["  expected 1: 08 11", "  actual   1: 08 11\\r", " " * (len("  expected 1: ") + 5) + "^"]),
        ("lines before the difference shown once, numbered",
         "1\n2\n3\n4\n", "1\n2\n3\nX\n", text_diff.SHIFT_JIS,
         ["           2: 2", "           3: 3", "  expected 4: 4", "  actual   4: X"]),
        ("an output that stops short says how many lines are missing",
         "a\nb\nc\n", "a\n", text_diff.SHIFT_JIS,
         ["the output differs from what was expected at line 2, column 1:",
          "  expected 2: b", "  actual   2: ", "  (2 lines fewer than expected)"]),
        ("texts, not bytes: no encoding named",
         "abc", "abd", text_diff.SHIFT_JIS,
         ["the output differs from what was expected at line 1, column 3:"]),
    ]

    def test_rows(self):
        for name, expected, actual, encoding, holds in self.ROWS:
            with self.subTest(name):
                message = text_diff.describe(expected, actual, encoding)
                lines = message.split("\n")
                for line in holds:
                    self.assertIn(line, lines, "in:\n" + message)

    def test_a_long_output_shows_only_the_lines_near_the_difference(self):
        expected = "".join("line %d\n" % n for n in range(10000))
        actual = expected.replace("line 5000\n", "line 5OOO\n")
        message = text_diff.describe(expected.encode(), actual.encode())
        self.assertIn("at line 5001, column 7", message)
        self.assertNotIn("line 4997", message)
        self.assertLess(len(message.split("\n")), 8, message)


if __name__ == "__main__":
    unittest.main(verbosity=2)
