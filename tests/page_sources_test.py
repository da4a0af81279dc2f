#!/usr/bin/python3
"""What web/make_page.py refuses, on a copy of the page's sources: each plant
below is a one-sided change to what the sources share with each other or
the program, or a line whose comments cannot be stripped safely. Each must
be refused in one line, for its own reason; the sources as they are must
pass. The script as the page carries it must parse (node --check), since a
comment stripped from inside a string leaves it unterminated.

The plants are made from the values the sources hold now, so a change made
on every side (another box size, another buffer) keeps every plant planted.

Usage: page_sources_test.py --root SOURCE_TREE --node NODE [unittest arguments]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal

ARGS = None
FILES = ["web/page.js", "web/page.css", "web/make_page.py", "console/streams.h"]


def replace(text, pattern, make):
    """`text` with the one match of `pattern` replaced by make(match)."""
    matches = list(re.finditer(pattern, text, flags=re.M))
    if len(matches) != 1:
        raise AssertionError("not planted: %d matches of %r" % (len(matches), pattern))
    match = matches[0]
    return text[:match.start()] + make(match) + text[match.end():]


def product(name, change):
    """A plant that rewrites `name = A * B ...;` with change(factors)."""
    def plant(text):
        return replace(text, r"\b%s = ([\d *]+);" % name, lambda m: "%s = %s;" % (name, " * ".join(
            str(f) for f in change([int(f) for f in m.group(1).split("*")]))))
    return plant


def with_first(change):
    return lambda factors: [change(factors[0])] + factors[1:]


def with_last(change):
    return lambda factors: factors[:-1] + [change(factors[-1])]


def box_height(change):
    return lambda text: replace(text, r"(contain-intrinsic-size: auto )([\d.]+)(em;)",
                                lambda m: m.group(1) + str(change(Decimal(m.group(2)))) + m.group(3))


def line_height(change):
    return lambda text: replace(text, r"(#screen \{[^}]*\bfont: [\d.]+rem/)([\d.]+)( )",
                                lambda m: m.group(1) + str(change(Decimal(m.group(2)))) + m.group(3))


def after_use_strict(lines):
    return lambda text: replace(text, r'^"use strict";$', lambda m: m.group(0) + "\n" + lines)


# (name, the file planted, the plant, words of make_page.py's refusal, or None
# where make_page.py takes it and the script it writes must fail to parse)
PLANTS = [
    ("kBlockBytes below the program's output buffer in its first factor",
     "web/page.js", product("kBlockBytes", with_first(lambda f: f // 2)), "kBlockBytes"),
    ("kBlockBytes below the program's output buffer in its last factor",
     "web/page.js", product("kBlockBytes", with_last(lambda f: f // 2)), "kBlockBytes"),
    ("the program's output buffer above kBlockBytes",
     "console/streams.h", product("kOutputBufferSize", with_last(lambda f: f * 2)), "kOutputBufferSize"),
    ("kBoxLines changed without page.css", "web/page.js",
     product("kBoxLines", lambda factors: [factors[0] // 2] + factors[1:]), "contain-intrinsic-size"),
    ("page.css's box height for twice the lines", "web/page.css", box_height(lambda em: em * 2),
     "contain-intrinsic-size"),
    ("page.css's box height a quarter of an em off", "web/page.css", box_height(lambda em: em + Decimal("0.25")),
     "contain-intrinsic-size"),
    ("the line height changed without the box height", "web/page.css",
     line_height(lambda height: height + Decimal("0.0625")), "contain-intrinsic-size"),
    ("the line height a 400th off, without the box height", "web/page.css",
     line_height(lambda height: height + Decimal("0.0025")), "contain-intrinsic-size"),
    ("a string continued by a backslash onto a line that starts with //", "web/page.js",
     after_use_strict('const kMark = "one \\\n// two";'), "spans lines"),
    ("a template that spans lines", "web/page.js", after_use_strict("const kLines = `one\n// two`;"),
     "spans lines"),
    ("a string holding what ends a line's comment", "web/page.js",
     after_use_strict('const kMark = "end;  // of a line";'), None),
    ("a string in page.css holding a blank after a colon", "web/page.css",
     lambda text: replace(text, r"^\.status \{", lambda m: '.status::before { content: "a: b"; }\n' + m.group(0)),
     "holds what its compaction would change"),
]


class PageSources(unittest.TestCase):
    def copy_sources(self):
        """A fresh copy of the sources, as self.tree."""
        self.tree = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tree)
        for name in FILES:
            os.makedirs(os.path.join(self.tree, os.path.dirname(name)), exist_ok=True)
            shutil.copy(os.path.join(ARGS.root, name), os.path.join(self.tree, name))

    def check(self):
        """make_page.py --check on the tree: (what it said, or None where it
        took the sources, and what node said of the script it wrote)."""
        made = subprocess.run([sys.executable, os.path.join(self.tree, "web", "make_page.py"), "--check"],
                              capture_output=True, text=True)
        if made.returncode:
            said = made.stderr.strip()
            self.assertNotIn("\n", said, "a refusal of more than one line")
            self.assertTrue(said, "a refusal that says nothing")
            return said, None
        script = os.path.join(self.tree, "page.min.js")
        with open(script, "w", encoding="utf-8") as f:
            f.write(made.stdout)
        parsed = subprocess.run([ARGS.node, "--check", script], capture_output=True, text=True)
        # node names the file and quotes the line before it says what is wrong.
        return None, parsed.stderr.strip().splitlines()[-1] if parsed.returncode else None

    def test_the_sources_as_they_are_pass(self):
        self.copy_sources()
        self.assertEqual(self.check(), (None, None))

    def test_each_plant_is_refused_for_its_own_reason(self):
        for name, path, plant, words in PLANTS:
            with self.subTest(name):
                self.copy_sources()
                target = os.path.join(self.tree, path)
                with open(target, encoding="utf-8") as f:
                    text = f.read()
                planted = plant(text)
                self.assertNotEqual(planted, text, "not planted")
                with open(target, "w", encoding="utf-8") as f:
                    f.write(planted)
                refusal, parse_error = self.check()
                if words is None:
                    self.assertIsNone(refusal, "make_page.py refused what only the parse should")
                    self.assertIsNotNone(parse_error, "taken, and the script it wrote parses")
                elif refusal is None:
                    self.fail("make_page.py took it, and the script it wrote %s" % (
                        "fails to parse: " + parse_error if parse_error else "parses"))
                else:
                    self.assertIn(words, refusal)
                print("\n  refused: %s\n    %s" % (name, refusal or parse_error),
                      file=sys.stderr, end="")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--node", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
