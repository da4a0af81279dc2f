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

    # name, expected, actual, encoding: bytes that differ and decode alike
    # (a byte the encoding cannot take is shown as the four characters
    # \xNN, which a program may also write)
    SAME_TEXT = [
        ("an undecodable byte against its escape, Shift_JIS", b"a\x80", b"a\\x80", text_diff.SHIFT_JIS),
        ("an undecodable byte against its escape, UTF-8", b"a\xff\n", b"a\\xff\n", text_diff.UTF8),
    ]

    def test_bytes_that_decode_alike_still_differ(self):
        for name, expected, actual, encoding in self.SAME_TEXT:
            with self.subTest(name):
                message = text_diff.describe(expected, actual, encoding)
                self.assertIsNotNone(message, "bytes %r and %r called equal" % (expected, actual))
                self.assertEqual(message.split("\n"), [
                    "the output is the expected text in other bytes:",
                    "  expected " + expected.hex(" "), "  actual   " + actual.hex(" ")])

    def test_a_long_output_shows_only_the_lines_near_the_difference(self):
        expected = "".join("line %d\n" % n for n in range(10000))
        actual = expected.replace("line 5000\n", "line 5OOO\n")
        message = text_diff.describe(expected.encode(), actual.encode())
        self.assertIn("at line 5001, column 7", message)
        self.assertNotIn("line 4997", message)
        self.assertLess(len(message.split("\n")), 8, message)


class AssertText(unittest.TestCase):
    """assert_text(case, actual, expected): the test passes the program's
    output first and its own expectation second; the message must call each
    by its name, whichever argument a caller might confuse."""

    class Case:
        """Stands in for a unittest case: keeps what fail() was given."""

        def __init__(self):
            self.failed = None

        def fail(self, message):
            self.failed = message

    # name, the program's output, the test's expectation, encoding, the
    # message's lines, whole (None: passes)
    ROWS = [
        ("equal bytes pass", SJIS_ERROR, SJIS_ERROR, text_diff.SHIFT_JIS, None),
        ("a shorter actual line, the caret under the actual one",
         "何口ですか:3\nエラー\n".encode("shift_jis"), "何口ですか:3\nエラーです\n".encode("shift_jis"),
         text_diff.SHIFT_JIS,
         ["the output differs from what was expected at line 2, column 4 (Shift_JIS, decoded):",
          "           1: 何口ですか:3",
          "  expected 2: エラーです",
          "  actual   2: エラー",
          " " * (len("  expected 2: ") + 6) + "^"]),
        ("an extra line in the output is the actual one's",
         b"01 02\n03 04\n", b"01 02\n", text_diff.UTF8,
         ["the output differs from what was expected at line 2, column 1 (UTF-8, decoded):",
          "           1: 01 02",
          "  expected 2: ",
          "  actual   2: 03 04",
          " " * len("  expected 2: ") + "^",
          "  (1 line more than expected)"]),
        ("the same text in other bytes: expected's bytes first",
         b"a\\x80", b"a\x80", text_diff.SHIFT_JIS,
         ["the output is the expected text in other bytes:", "  expected 61 80", "  actual   61 5c 78 38 30"]),
    ]

    def test_rows(self):
        for name, actual, expected, encoding, message in self.ROWS:
            with self.subTest(name):
                case = self.Case()
                text_diff.assert_text(case, actual, expected, encoding)
                self.assertEqual(case.failed and case.failed.split("\n"), message)


if __name__ == "__main__":
    unittest.main(verbosity=2)
