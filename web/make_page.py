#!/usr/bin/python3
"""Makes quickpick.html: the page with its styles, its script and the program
(the factory emscripten wrote and its WebAssembly, packed: pack) inlined, so
that one file works from disk, offline, and from any web server.

Usage: make_page.py --program QUICKPICK_PAGE_JS --version VERSION --notices HTML --output HTML
       make_page.py --check

It refuses sources that disagree on what they share (check_ties), or whose
comments it cannot strip safely (compact_script, compact_style).

The WebAssembly file is the one beside the program's JavaScript. The page's
Content-Security-Policy lets in exactly its one script and its one style
sheet, by their SHA-256, and nothing from anywhere: no connection, no image,
no font. The notices of others' code compiled into the program (HTML, from
release/packaging/notices.py, an HTML fragment) are at the foot of the page. The same inputs always
give the same bytes.

make_site.py makes the same page as a site's index.html (page(site_head=...)):
the policy then admits images, a manifest and a worker from the page's own
origin, and nothing else.
"""

import argparse
import base64
import hashlib
import os
import re
import sys
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def csp_hash(text):
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()


# The page's script and style sheet as the page carries them: their comments,
# which are for the reader of the source (a tenth of the page), and the
# indentation go; each line stays a line, so no statement runs into another.
# Neither is parsed, so each refuses what it could not strip safely (page.js
# states its rules at its head). In page.js a line that starts with // is a
# comment, and so is what follows a ";" and blanks and "// " at a line's
# end: which holds as long as no string, regular expression or template
# spans lines (a template left open or a line continued by a backslash is
# refused) and none holds ";" and blanks before "// " (which cuts it short:
# the test web.page_sources_agree parses the result).
def compact_script(text):
    for number, line in enumerate(text.splitlines(), 1):
        if line.count("`") % 2 or line.endswith("\\"):
            sys.exit("page.js:%d: a template or string that spans lines, which the page's comments "
                     "cannot be stripped around" % number)
    lines = (re.sub(r";\s+// .*$", ";", line.strip()) for line in text.splitlines())
    return "".join(line + "\n" for line in lines if line and not line.startswith("//"))


# In page.css, /* */ comments go, and the blanks after "{", ";", ":" and ","
# and before "{" (where CSS never needs them: not before ":", which starts a
# pseudo-class); a string that holds any of those is refused.
def compact_style(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    for string in re.findall(r"\"[^\"\n]*\"|'[^'\n]*'", text):
        if re.search(r"[{};:,]\s|\s\{|;\}", string):
            sys.exit("page.css: the string %s holds what its compaction would change" % string)
    # Whitespace after { } ; : , and before { is never needed (a blank before
    # ":" may begin a pseudo-class, so it stays), nor a rule's last ";".
    text = "\n".join(line.strip() for line in text.splitlines() if line.strip())
    text = re.sub(r"([{};:,])\s+", r"\1", re.sub(r"\s+\{", "{", text))
    return text.replace(";}", "}") + "\n"


# The program's WebAssembly as the page carries it: packed, then in base64.
# Most of it is the draw's table of 32,768 values, which repeats every 31
# bytes: in base64 alone, it would take most of the page. Not every browser
# the page is made for has DecompressionStream (Firefox before 113), so the
# format is the page's own, made to be undone in a few lines (page.js's
# unpack): a sequence of
# - a byte n below 0x80, then n + 1 bytes, as they are;
# - a byte 0x80 + n, then two bytes d (little-endian): n + 4 bytes copied one
#   at a time from d + 1 bytes back (so a copy may run into what it writes).
# Each copy is the longest of the last kCandidates places that began with
# the same four bytes; the same input always gives the same bytes.
kLongestCopy = 0x7f + 4
kFarthestCopy = 0x10000
kCandidates = 64


def pack(data):
    packed = bytearray()
    literal = bytearray()
    starts = {}  # four bytes: where they began, in order

    def put_literal():
        for i in range(0, len(literal), 0x80):
            packed.append(len(literal[i:i + 0x80]) - 1)
            packed.extend(literal[i:i + 0x80])
        literal.clear()

    at = 0
    while at < len(data):
        length, back = 0, 0
        for start in reversed(starts.get(data[at:at + 4], [])[-kCandidates:]):
            if at - start > kFarthestCopy:
                break
            n = 0
            while n < kLongestCopy and at + n < len(data) and data[start + n] == data[at + n]:
                n += 1
            if n > length:
                length, back = n, at - start
        if length >= 4:
            put_literal()
            packed.append(0x80 + length - 4)
            packed.extend((back - 1).to_bytes(2, "little"))
        else:
            length = 1
            literal.append(data[at])
        for i in range(at, at + length):
            starts.setdefault(data[i:i + 4], []).append(i)
        at += length
    put_literal()
    return bytes(packed)


def constant(text, name, where):
    """The value of `name = A * B ...;` in `text`: whole numbers and "*" alone."""
    found = re.findall(r"\b%s = ([\d *]+);" % name, text)
    if len(found) != 1:
        sys.exit("%s has no one %s = (a product of whole numbers);" % (where, name))
    value = 1
    for factor in found[0].split("*"):
        value *= int(factor)
    return value


def check_ties(root):
    """Refuses page sources that disagree with each other or the program on
    what they share, each side written in its own file."""
    script = read(os.path.join(root, "web", "page.js"))
    style = read(os.path.join(root, "web", "page.css"))
    # Each of the program's writes is one block, copied whole into a buffer of
    # kBlockBytes: a shorter one makes the page throw at the first full write.
    block = constant(script, "kBlockBytes", "web/page.js")
    buffer = constant(read(os.path.join(root, "console", "streams.h")), "kOutputBufferSize", "console/streams.h")
    if block < buffer:
        sys.exit("web/page.js: kBlockBytes (%d) is below the program's output buffer, console/streams.h's "
                 "kOutputBufferSize (%d): a full write would not fit" % (block, buffer))
    # A box not laid out takes the height of kBoxLines lines of #screen's
    # font: contain-intrinsic-size in em, kBoxLines times the line height.
    lines = constant(script, "kBoxLines", "web/page.js")
    line_height = re.findall(r"#screen \{[^}]*\bfont: [\d.]+rem/([\d.]+) ", style)
    box = re.findall(r"contain-intrinsic-size: auto ([\d.]+)em;", style)
    if len(line_height) != 1 or len(box) != 1:
        sys.exit("web/page.css: no one line height for #screen (font: 1rem/N) and one "
                 "contain-intrinsic-size: auto Nem for its boxes")
    if lines * Fraction(line_height[0]) != Fraction(box[0]):
        sys.exit("web/page.css: a box's contain-intrinsic-size is %sem, but web/page.js's kBoxLines lines "
                 "of line height %s are %gem" % (box[0], line_height[0], float(lines * Fraction(line_height[0]))))


def page(program, version, notices, site_head=None):
    """The page's text. With `site_head` (HTML for the head: the manifest,
    the icons), the page a site serves: its policy admits that head's files
    and the service worker from the page's own origin."""
    check_ties(ROOT)
    with open(os.path.splitext(program)[0] + ".wasm", "rb") as f:
        wasm = f.read()
    script = "%s\nconst QUICKPICK_WASM = { size: %d, packed: \"%s\" };\n%s" % (
        read(program).strip(), len(wasm), base64.b64encode(pack(wasm)).decode(),
        compact_script(read(os.path.join(HERE, "page.js"))))
    style = compact_style(read(os.path.join(HERE, "page.css")))
    for name, text, end in (("script", script, "</script"), ("style", style, "</style")):
        if end in text.lower():
            sys.exit("the %s holds %r, which would end it early in the page" % (name, end))

    text = read(os.path.join(HERE, "page.html"))
    for key, value in (("{{script-hash}}", csp_hash(script)), ("{{style-hash}}", csp_hash(style)),
                       ("{{site-src}}", "'self'" if site_head else "'none'"),
                       ("{{site-head}}", site_head or ""),
                       ("{{version}}", version), ("{{style}}", style),
                       ("{{notices}}", read(notices).strip("\n")),
                       ("{{script}}", script)):
        if key not in text:
            sys.exit("page.html has no %s" % key)
        text = text.replace(key, value)
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true",
                        help="only check the sources (web.page_sources_agree plants faults in a copy) and "
                             "write page.js as the page carries it")
    parser.add_argument("--program")
    parser.add_argument("--version")
    parser.add_argument("--notices")
    parser.add_argument("--output")
    args = parser.parse_args()
    if args.check:
        check_ties(ROOT)
        compact_style(read(os.path.join(HERE, "page.css")))
        sys.stdout.write(compact_script(read(os.path.join(HERE, "page.js"))))
        return
    if None in (args.program, args.version, args.notices, args.output):
        parser.error("--program, --version, --notices and --output are needed")
    text = page(args.program, args.version, args.notices)  # before the output is opened: a refusal leaves none
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
