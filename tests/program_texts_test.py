#!/usr/bin/env python3
"""program_texts reads every text of app/messages.h, or refuses the file by
the text's name: a text it skipped would be a text no document check reads."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_texts  # noqa: E402

SOURCE = program_texts.MESSAGES_H.read_text(encoding="utf-8")
PAUSE_LINE = 'inline constexpr std::string_view kPauseRequest = "Please press any key.";'
GOODBYE = ('inline constexpr Text kGoodbye =\n    QUICKPICK_TEXT("さようなら", '
           '"\\x82\\xB3\\x82\\xE6\\x82\\xA4\\x82\\xC8\\x82\\xE7");\n\n')


class EveryText(unittest.TestCase):
    def test_all_holds_each_definition_of_the_file(self):
        # Read again another way: each definition's first literal, up to its
        # semicolon.
        definitions = re.findall(r"^inline constexpr [\w:]+ k\w+ =(.*?);", SOURCE, re.M | re.S)
        literals = [re.search(r'"([^"]*)"', definition).group(1) for definition in definitions]
        self.assertEqual(sorted(program_texts.ALL.values()), sorted(literals))

    def test_the_named_texts_are_the_files(self):
        self.assertIn('"%s"' % program_texts.PROMPT, SOURCE)
        self.assertIn('"%s"' % program_texts.ERROR, SOURCE)
        self.assertIn(PAUSE_LINE, SOURCE)
        self.assertEqual(program_texts.PAUSE, "Please press any key.")

    # name, (what in messages.h, replaced by what), the texts read (a
    # subset, by constant) or the words of the refusal
    EDITS = [
        ("a text added is read, named by its constant", ("#undef", GOODBYE + "#undef"),
         {"kGoodbye": "さようなら", "kPauseRequest": "Please press any key."}),
        ("a literal on the line after the name", (PAUSE_LINE, PAUSE_LINE.replace("= ", "=\n    ")),
         {"kPauseRequest": "Please press any key."}),
        ("a reworded pause request", (PAUSE_LINE, PAUSE_LINE.replace("any key", "a key")),
         {"kPauseRequest": "Please press a key."}),
        ("an escape in the characters", (PAUSE_LINE, PAUSE_LINE.replace("any", "\\x61ny")),
         "kPauseRequest is written with an escape"),
        ("a text made of another constant", (PAUSE_LINE, PAUSE_LINE.replace('"Please press any key."', "kEnd")),
         "kPauseRequest is not a literal of its characters"),
        ("a text made by a function", (PAUSE_LINE, PAUSE_LINE.replace('"Please', 'std::string_view("Please')
                                       .replace('."', '.")')),
         "kPauseRequest is not a literal of its characters"),
    ]

    def test_edits(self):
        for name, (old, new), expected in self.EDITS:
            with self.subTest(name):
                self.assertIn(old, SOURCE, "the edit's text is gone from messages.h")
                with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".h", delete=False) as edited:
                    edited.write(SOURCE.replace(old, new, 1))
                try:
                    if isinstance(expected, str):
                        with self.assertRaises(ValueError) as refused:
                            program_texts.read(edited.name)
                        self.assertIn(expected, str(refused.exception))
                    else:
                        texts = program_texts.read(edited.name)
                        self.assertEqual({k: texts.get(k) for k in expected}, expected)
                        self.assertEqual(len(program_texts.by_role(texts)), len(texts))
                finally:
                    os.unlink(edited.name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
