#!/usr/bin/python3
"""Makes the site: the page as a web app that a phone adds to its home screen
and that then opens with no connection. Every URL in it is relative, so the
folder works at a domain's root or under any path.

Usage: make_site.py --program QUICKPICK_PAGE_JS --version VERSION --notices HTML
                    --icon GRID --output DIR [--archive ZIP]

DIR is made afresh, holding:
  index.html              the page (make_page.py), linking the files below
  manifest.webmanifest    names, colours and icons, for an install
  sw.js                   the service worker, which keeps exactly the other files,
                          each checked against its SHA-256
  favicon.ico             the program's own icon, as the .exe carries it
  icon-192.png            the icon scaled by 6   (purpose "any")
  icon-512.png            the icon scaled by 16  (purpose "any")
  icon-maskable-512.png   scaled by the most that keeps the picture inside
                          the circle a launcher's mask always leaves
  apple-touch-icon.png    180 x 180, opaque, for iOS's home screen
Every picture is the icon's character grid (GRID, icon/ticket.txt)
scaled by a whole number, so none is blurred; the opaque ones stand on the
page's light background.

ZIP, when asked for, holds the same files in one folder,
quickpick-VERSION-site/, in name order, each dated SOURCE_DATE_EPOCH (or
1980-01-01 without it), so the same inputs always give the same bytes.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import struct
import sys
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "icon"))

import make_icon  # noqa: E402
import make_page  # noqa: E402

MANIFEST = "manifest.webmanifest"
FAVICON = "favicon.ico"
APPLE_ICON = "apple-touch-icon.png"
# Every file the site has, and nothing else: what the archive holds, what the
# worker keeps (all but itself), and all that release/unpack-site accepts.
SITE_FILES = ("apple-touch-icon.png", "favicon.ico", "icon-192.png", "icon-512.png",
              "icon-maskable-512.png", "index.html", MANIFEST, "sw.js")
APPLE_SIZE = 180  # what iOS asks of an apple-touch-icon
MASK_SAFE_RADIUS = 0.4  # of the icon's size: what every maskable icon mask leaves


def page_colours():
    """The page's background, light then dark, as its style sheet sets them."""
    with open(os.path.join(HERE, "page.css"), encoding="utf-8") as f:
        colours = re.findall(r"--background: (#[0-9a-f]{6});", f.read())
    if len(colours) != 2:
        sys.exit("page.css: expected a light and a dark --background, found %r" % colours)
    return colours


def page_title():
    with open(os.path.join(HERE, "page.html"), encoding="utf-8") as f:
        return re.search(r"<title>(.*)</title>", f.read()).group(1)


def png(rows, colours, transparent):
    """A palette PNG of `rows` (lists of palette indices); index 0 is fully
    transparent when `transparent` is set."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    height, width = len(rows), len(rows[0])
    pixels = b"".join(b"\0" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", b"".join(rgb.to_bytes(3, "big") for rgb in colours)) +
            (chunk(b"tRNS", b"\0") if transparent else b"") +
            chunk(b"IDAT", zlib.compress(pixels, 9)) +
            chunk(b"IEND", b""))


def scaled(grid_rows, chars, size, scale):
    """The grid scaled by `scale`, centred on a `size` x `size` square; what
    lies outside the grid is the transparent character's index, 0."""
    side = len(grid_rows) * scale
    if side > size:
        sys.exit("a grid of %d scaled by %d does not fit in %d" % (len(grid_rows), scale, size))
    offset = (size - side) // 2
    rows = [[0] * size for _ in range(size)]
    for y in range(side):
        row = grid_rows[y // scale]
        rows[offset + y][offset:offset + side] = [chars.index(row[x // scale]) for x in range(side)]
    return rows


def largest_masked_scale(grid_rows, size):
    """The largest whole scale at which every drawn pixel of the grid, centred
    on the icon, lies inside the circle a maskable icon's mask always keeps."""
    drawn = [(x, y) for y, row in enumerate(grid_rows) for x, c in enumerate(row) if c != "."]
    middle = len(grid_rows) / 2
    # The corner of a pixel farthest from the middle, in grid units.
    reach = max(max(abs(x - middle), abs(x + 1 - middle)) ** 2 +
                max(abs(y - middle), abs(y + 1 - middle)) ** 2 for x, y in drawn) ** 0.5
    return int(MASK_SAFE_RADIUS * size / reach)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--notices", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--archive")
    args = parser.parse_args()

    light, dark = page_colours()
    palette, grid_rows = make_icon.read_grid(args.icon)
    chars = list(palette)
    if chars[0] != ".":
        sys.exit("%s: the first colour must be the transparent one, '.'" % args.icon)
    clear = list(palette.values())
    opaque = [int(light[1:], 16)] + clear[1:]  # '.' as the page's background

    files = {FAVICON: make_icon.icon_bytes(palette, grid_rows)}
    icons = []
    grid = len(grid_rows)
    for name, size, scale, purpose in (
            ("icon-192.png", 192, 192 // grid, "any"),
            ("icon-512.png", 512, 512 // grid, "any"),
            ("icon-maskable-512.png", 512, largest_masked_scale(grid_rows, 512), "maskable")):
        files[name] = png(scaled(grid_rows, chars, size, scale),
                          opaque if purpose == "maskable" else clear, purpose == "any")
        icons.append({"src": name, "sizes": "%dx%d" % (size, size), "type": "image/png",
                      "purpose": purpose})
    files[APPLE_ICON] = png(scaled(grid_rows, chars, APPLE_SIZE, APPLE_SIZE // grid), opaque, False)

    title = page_title()
    manifest = {
        "id": "./",
        "name": title,
        "short_name": "quickpick",
        "description": "くじの番号を選びます。1 口に 1 から 31 までの異なる数を 5 つ、小さい順に並べます。",
        "lang": "ja",
        "dir": "ltr",
        "start_url": "./",
        "scope": "./",
        "display": "standalone",
        "background_color": light,
        "theme_color": light,
        "icons": icons,
    }
    files[MANIFEST] = (json.dumps(manifest, ensure_ascii=False, indent=2) + "\n").encode()

    head = "".join(line + "\n" for line in (
        '<link rel="manifest" href="%s">' % MANIFEST,
        '<link rel="icon" href="%s" sizes="32x32">' % FAVICON,
        '<link rel="apple-touch-icon" href="%s">' % APPLE_ICON,
        '<meta name="theme-color" content="%s" media="(prefers-color-scheme: light)">' % light,
        '<meta name="theme-color" content="%s" media="(prefers-color-scheme: dark)">' % dark,
        '<meta name="apple-mobile-web-app-title" content="quickpick">'))
    files["index.html"] = make_page.page(args.program, args.version, args.notices, head).encode()

    # The worker's cache is named for the content of everything it keeps.
    digest = hashlib.sha256()
    for name in sorted(files):
        digest.update(b"%s\0%d\0" % (name.encode(), len(files[name])) + files[name])
    with open(os.path.join(HERE, "sw.js"), encoding="utf-8") as f:
        worker = f.read()
    # Each file with the hash the worker checks it against, in the form of a
    # request's integrity.
    integrity = {name: "sha256-" + base64.b64encode(hashlib.sha256(files[name]).digest()).decode()
                 for name in sorted(files)}
    worker = worker.replace("{{files}}", json.dumps(integrity)).replace(
        "{{hash}}", digest.hexdigest()[:16])
    files["sw.js"] = worker.encode()
    if sorted(files) != sorted(SITE_FILES):
        sys.exit("make_site.py: made %s, but SITE_FILES names %s" % (sorted(files), sorted(SITE_FILES)))

    if os.path.isdir(args.output):
        shutil.rmtree(args.output)
    os.makedirs(args.output)
    for name, data in files.items():
        with open(os.path.join(args.output, name), "wb") as f:
            f.write(data)
    if args.archive:
        write_archive(args.archive, "quickpick-%s-site" % args.version, files)


def write_archive(path, folder, files):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    when = time.gmtime(int(epoch))[:6] if epoch else (1980, 1, 1, 0, 0, 0)
    with zipfile.ZipFile(path, "w") as archive:
        for name in sorted(files):
            info = zipfile.ZipInfo("%s/%s" % (folder, name), when)
            info.create_system = 3  # Unix, for the mode below
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, files[name], compresslevel=9)


if __name__ == "__main__":
    main()
