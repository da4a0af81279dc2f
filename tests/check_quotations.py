#!/usr/bin/env python3
"""Checks that every document quotes the program's texts as the program
writes them (tests/program_texts.py reads them from app/messages.h).

Usage: check_quotations.py DOCUMENT...

A quotation is found by its form, whatever it quotes: a span in "...",
“...”, 「...」 or `...`; in roff, the text of a .B line or of \\fB...\\fR; and
every line of a code block (fenced or indented in Markdown and plain text,
.EX to .EE in roff), where the example sessions stand. Two rules follow:

- A quotation that begins like one of the texts (resembles()) begins with
  the text exactly: so a document still quoting a text the program has
  changed is named, with the line.
- Every document quotes each text at least once: so a text changed beyond
  resemblance is still missed in every document that describes it.

Its own cases are checked first, the program's texts changed in a copy.
"""

import difflib
import re
import sys

import program_texts

RESEMBLANCE = 0.6  # "エラーでした" still resembles "エラーです" (0.73); "ダウンロード" does not (0.18)
LONGEST_QUOTATION = 120  # characters; a longer span is a pair of quotes that do not belong together

INLINE = [
    re.compile(r'"([^"\n]+(?:\n[^"\n]+){0,2}?)"'),
    re.compile(r"“([^”]+?)”"),
    re.compile(r"「([^」]+?)」"),
    re.compile(r"`([^`\n]+)`"),
]
ROFF_INLINE = [re.compile(r"^\.B (.+)$", re.M), re.compile(r"\\fB(.+?)\\f[RP]")]
FENCED = re.compile(r"^```[^\n]*\n(.*?)^```", re.M | re.S)
INDENTED = re.compile(r"^(?: {4}|\t)(.*)$", re.M)
ROFF_EXAMPLE = re.compile(r"^\.EX\n(.*?)^\.EE", re.M | re.S)
ROFF_ESCAPES = [(r"\~", " "), (r"\-", "-"), (r"\&", ""), (r"\e", "\\")]


def quotations(text, roff):
    """(line number, quoted text) for every quotation in a document."""
    found = []

    def add(offset, quoted):
        for escape, plain in ROFF_ESCAPES if roff else []:
            quoted = quoted.replace(escape, plain)
        quoted = re.sub(r"\s+", " ", quoted) if "\n" in quoted else quoted
        if 0 < len(quoted) <= LONGEST_QUOTATION:
            found.append((text.count("\n", 0, offset) + 1, quoted))

    blocks = [ROFF_EXAMPLE] if roff else [FENCED]
    outside = text
    for block in blocks:
        for match in block.finditer(text):
            start = match.start(1)
            for line in match.group(1).splitlines(keepends=True):
                add(start, line.rstrip("\n"))
                start += len(line)
            outside = outside[:match.start()] + re.sub(r"[^\n]", " ", match.group(0)) + outside[match.end():]
    if not roff:
        for match in INDENTED.finditer(outside):
            add(match.start(1), match.group(1))
    for pattern in INLINE + (ROFF_INLINE if roff else []):
        for match in pattern.finditer(outside):
            add(match.start(1), match.group(1))
    return found


def resembles(characters, quotation):
    """Whether quotation begins like characters: most of their characters in
    order, the longest run in common within its first two characters."""
    start = quotation[:len(characters)]
    matcher = difflib.SequenceMatcher(None, characters, start)
    longest = matcher.find_longest_match(0, len(characters), 0, len(start))
    return longest.size > 0 and longest.b < 2 and matcher.ratio() >= RESEMBLANCE


def faults(text, texts, roff=False):
    """What a document gets wrong of texts ({role: characters}), one line
    each, after the document's name and a colon (then the line number).
    A quotation may hold several texts in a row, as a session's line does
    ("エラーですPlease press any key.x")."""
    wrong, quoted = [], set()
    for line, quotation in quotations(text, roff):
        rest = quotation
        while rest:
            role = next((r for r, characters in texts.items() if rest.startswith(characters)), None)
            if role:
                quoted.add(role)
                rest = rest[len(texts[role]):]
                continue
            for role, characters in texts.items():
                if resembles(characters, rest):
                    wrong.append("%d: quotes %s as %r; the program writes %r"
                                 % (line, role, quotation, characters))
                    quoted.update(r for r, later in texts.items() if r != role and later in rest)
            break
    wrong += [" never quotes %s, %r" % (role, texts[role]) for role in texts if role not in quoted]
    return wrong


# The cases' own texts, not the program's, so that they hold whatever the
# program says; CHANGED is the same with the error reworded.
TEXTS = {"the question": "何枚ですか:", "the error": "エラーです", "the request": "Press a key."}
CHANGED = dict(TEXTS, **{"the error": "エラーでした"})
# (name, the document, is it roff, the texts, how many faults)
CASES = [
    ("as the program writes them", '"何枚ですか:" asks; **"エラーです"**; "Press a key."\n', False, TEXTS, 0),
    ("a session and a Japanese quotation",
     "```\n何枚ですか:3\n01 04 08 20 21 \nPress a key.x\n```\n「エラーです」と表示します。\n", False, TEXTS, 0),
    ("the error changed, the document not", '"何枚ですか:" asks; 「エラーです」; "Press a key."\n', False, CHANGED, 2),
    ("quoted twice, stale twice", "「エラーです」\n\n    エラーですPress a key.\n`何枚ですか:`\n", False, CHANGED, 3),
    ("reworded from its start", "「エラーです」 `何枚ですか:` `Press a key.`", False,
     dict(TEXTS, **{"the error": "入力エラーです"}), 2),
    ("a manual page", ".EX\n何枚ですか:3\n.EE\n「エラーです」と表示します。\n.B Press a key.\n", True, TEXTS, 0),
    ("a manual page left behind", ".EX\n何枚ですか:3\n.EE\n\\fBエラーです\\fR\n.B Press a key.\n", True, CHANGED, 2),
    ("the error never quoted", '"何枚ですか:" and "Press a key."; an error message.\n', False, TEXTS, 1),
    ("other quotations left alone", '「ダウンロード」 and "Press the button" and `quickpick.exe`\n', False,
     {"the error": "エラーです", "the request": "Press a key."}, 2),
    # A quotation broken over two lines (as a paragraph wraps) is one
    # quotation, its break read as a blank.
    ("quoted over a line break", '"何枚ですか:" and 「エラーです」 then "Press a\nkey." at the end.\n', False, TEXTS, 0),
    ("a stale quotation over a line break", '"何枚ですか:", 「エラーです」, "Press any\nkey."\n', False, TEXTS, 2),
    ("curly quotes over a line break", "“何枚ですか:” “エラーです” “Press a\nkey.”\n", False, TEXTS, 0),
    ("a Japanese quotation broken between two characters reads with a blank there",
     ".EX\n何枚ですか:3\n.EE\n「エラー\nです」\n.B Press a key.\n", True, TEXTS, 2),
]


def main():
    failed = False
    for name, text, roff, texts, expected in CASES:
        found = faults(text, texts, roff)
        if len(found) != expected:
            print("own case %r: %d faults found, %d expected: %s" % (name, len(found), expected, found))
            failed = True
    if failed:
        return 1
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8") as document:
            text = document.read()
        for fault in faults(text, program_texts.ALL, roff=re.search(r"\.\d$", path) is not None):
            print("%s:%s" % (path, fault))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
