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
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def csp_hash(text):
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()


# The page's script and style sheet as the page carries them: their comments,
# which are for the reader of the source (a tenth of the page), and the
# indentation go; each line stays a line, so no statement runs into another.
# page.js holds no string or regular expression that spans lines or holds
# ";  // ", so a line that starts with // is a comment, and so is what
# follows a ";" and blanks and "// " at a line's end. page.css holds no "/*"
# but in its comments.
def compact_script(text):
    lines = (re.sub(r";\s+// .*$", ";", line.strip()) for line in text.splitlines())
    return "".join(line + "\n" for line in lines if line and not line.startswith("//"))


def compact_style(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return "".join(line.strip() + "\n" for line in text.splitlines() if line.strip())


def page(program, version, notices, site_head=None):
    """The page's text. With `site_head` (HTML for the head: the manifest,
    the icons), the page a site serves: its policy admits that head's files
    and the service worker from the page's own origin."""
    with open(os.path.splitext(program)[0] + ".wasm", "rb") as f:
        wasm = base64.b64encode(f.read()).decode()
    script = "%s\nconst QUICKPICK_WASM = \"%s\";\n%s" % (read(program).strip(), wasm, compact_script(
        read(os.path.join(HERE, "page.js"))))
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
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--notices", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(page(args.program, args.version, args.notices))


if __name__ == "__main__":
    main()
