#!/usr/bin/python3
"""Makes quickpick.html: the page with its styles, its script and the program
(the factory emscripten wrote and its WebAssembly) inlined, so that one file
works from disk, offline, and from any web server.

Usage: make_page.py --program QUICKPICK_PAGE_JS --version VERSION --notices HTML --output HTML

The WebAssembly file is the one beside the program's JavaScript. The page's
Content-Security-Policy lets in exactly its one script and its one style
sheet, by their SHA-256, and nothing from anywhere: no connection, no image,
no font. The notices of others' code compiled into the program (HTML, from
packaging/notices.py, an HTML fragment) are at the foot of the page. The same inputs always
give the same bytes.

make_site.py makes the same page as a site's index.html (page(site_head=...)):
the policy then admits images, a manifest and a worker from the page's own
origin, and nothing else.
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


def page(program, version, notices, site_head=None):
    """The page's text. With `site_head` (HTML for the head: the manifest,
    the icons), the page a site serves: its policy admits that head's files
    and the service worker from the page's own origin."""
    with open(os.path.splitext(program)[0] + ".wasm", "rb") as f:
        wasm = base64.b64encode(f.read()).decode()
    # page.js without its lines of comment, which are for the reader of its
    # source (a tenth of the page's own bytes). It holds no string that spans
    # lines, so a line that starts with // is a comment.
    host = "".join(line for line in read(os.path.join(HERE, "page.js")).splitlines(keepends=True)
                   if not line.lstrip().startswith("//"))
    script = "%s\nconst QUICKPICK_WASM = \"%s\";\n%s" % (read(program).strip(), wasm, host)
    style = read(os.path.join(HERE, "page.css"))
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
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--notices", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(page(args.program, args.version, args.notices))


if __name__ == "__main__":
    main()
