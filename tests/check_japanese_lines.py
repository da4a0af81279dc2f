#!/usr/bin/env python3
"""Rejects a line break between two Japanese characters in Markdown.

Usage: check_japanese_lines.py ROOT

A break inside a paragraph reaches the browser as a break, and WebKit and
Blink draw it as a space: between two Japanese characters that is a stray
space in the middle of a word or sentence (only Gecko drops it). So each
Japanese paragraph and list item stands on one source line. Every Markdown
file under ROOT is checked (build trees and node_modules aside), outside
fenced code blocks and HTML comments, where a break is kept as written or
never shown. The cases below are checked first, so a checker that stopped
seeing the fault fails too.
"""

import os
import re
import sys

# Kana, CJK ideographs, and the full-width punctuation and forms Japanese
# text runs through (、。「」（）：ー and full-width letters and digits).
CJK = "\u3000-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef"
BREAK = re.compile(r"[%s]\n[ \t>]*(?=[%s])" % (CJK, CJK))
HIDDEN = re.compile(r"^(```|~~~).*?^\1[^\n]*$|<!--.*?-->", re.M | re.S)
SKIPPED = {".git", "build", "node_modules", "dist"}

# (name, Markdown, line numbers the checker must report)
CASES = [
    ("a break inside a sentence", "何口分作るかを\n尋ねます。\n", [1]),
    ("between punctuation and kana", "「共有」から\n「ホーム画面に追加」\n", [1]),
    ("a list item's continuation", "- 端末では、\n  メッセージを表示します。\n", [1]),
    ("a quoted paragraph", "> 同じ番号に\n> なります。\n", [1]),
    ("one paragraph, one line", "何口分作るかを尋ねます。\n\n次の段落です。\n", []),
    ("a break next to a Latin word", "Windows\nのコンソール、Linux\nで使えます。\n", []),
    ("a new list item", "- 一つ目\n- 二つ目\n", []),
    ("in a fenced block", "```\n何口ですか:3\n番号\n```\n", []),
    ("in a comment", "<!-- 説明の\nための注記 -->\n", []),
]


def breaks(text):
    """The line numbers (from 1) of the lines that end in a break between
    two Japanese characters, outside code and comments."""
    shown = HIDDEN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    return [shown.count("\n", 0, m.start()) + 1 for m in BREAK.finditer(shown)]


def main():
    root = sys.argv[1]
    failures = []
    for name, text, expected in CASES:
        got = breaks(text)
        if got != expected:
            failures.append("the checker's own case %r: found breaks on lines %r, not %r"
                            % (name, got, expected))
    checked = 0
    for folder, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders if f not in SKIPPED)
        for file in sorted(f for f in files if f.endswith(".md")):
            path = os.path.join(folder, file)
            text = open(path, encoding="utf-8").read()
            lines = text.split("\n")
            checked += 1
            for n in breaks(text):
                failures.append("%s:%d: a line break between two Japanese characters (drawn as a space):\n"
                                "  %s\n  %s" % (os.path.relpath(path, root), n, lines[n - 1], lines[n]))
    for failure in failures:
        print(failure)
    if not failures:
        print("%d Markdown files: no line break between two Japanese characters" % checked)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
