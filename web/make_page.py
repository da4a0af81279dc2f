#!/usr/bin/python3
"""Makes quickpick.html: the page with its styles, its script and the program
(the factory emscripten wrote and its WebAssembly) inlined, so that one file
works from disk, offline, and from any web server.

Usage: make_page.py --program QUICKPICK_PAGE_JS --version VERSION --notices HTML --output HTML

The WebAssembly file is the one beside the program's JavaScript. The page's
Content-Security-Policy lets in exactly its one script and its one style
sheet, by their SHA-256, and nothing from anywhere: no connection, no image,
no font. The notices of others' code compiled into the program (HTML, from
cmake/third_party.py, an HTML fragment) are at the foot of the page. The same inputs always
give the same bytes.
"""

import argparse
import base64
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def csp_hash(text):
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--notices", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    with open(os.path.splitext(args.program)[0] + ".wasm", "rb") as f:
        wasm = base64.b64encode(f.read()).decode()
    script = "%s\nconst QUICKPICK_WASM = \"%s\";\n%s" % (
        read(args.program).strip(), wasm, read(os.path.join(HERE, "page.js")))
    style = read(os.path.join(HERE, "page.css"))
    for name, text, end in (("script", script, "</script"), ("style", style, "</style")):
        if end in text.lower():
            sys.exit("the %s holds %r, which would end it early in the page" % (name, end))

    page = read(os.path.join(HERE, "page.html"))
    for key, value in (("{{script-hash}}", csp_hash(script)), ("{{style-hash}}", csp_hash(style)),
                       ("{{version}}", args.version), ("{{style}}", style),
                       ("{{notices}}", read(args.notices).strip("\n")),
                       ("{{script}}", script)):
        if key not in page:
            sys.exit("page.html has no %s" % key)
        page = page.replace(key, value)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()
