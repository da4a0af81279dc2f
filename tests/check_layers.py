#!/usr/bin/env python3
"""Checks that each layer includes only what it may, so the layering the
build states cannot be undone by one #include.

  draw/     pure: the C++ standard library and draw/ only
  console/  how bytes reach each platform: anything of its platform, but
            nothing of the dialogue or the draw
  app/      the dialogue: draw/, and of the console layer only the headers
            that are the same on every platform; no system header, so it
            never learns which platform it runs on

Tests (files ending in _test.cpp) may also include the test framework and
system headers. Usage: check_layers.py SOURCE_DIR; prints each breach and
exits 1 if there is any."""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)

# The console layer's platform-neutral face: its streams, the texts'
# encodings, the tick count, and (for tests) the streams over memory.
CONSOLE_INTERFACE = {
    "console/streams.h",
    "console/text.h",
    "console/tick_count.h",
    "console/memory_streams.h",
}

LAYERS = {
    "draw": lambda header: header.startswith("draw/"),
    "console": lambda header: header.startswith("console/"),
    "app": lambda header: header.startswith(("app/", "draw/")) or header in CONSOLE_INTERFACE,
}


def breaches(root):
    for layer, may_include in LAYERS.items():
        for path in sorted((root / layer).glob("*.[ch]*")):
            is_test = path.stem.endswith("_test")
            for match in INCLUDE.finditer(path.read_text(encoding="utf-8")):
                bracket, header = match.groups()
                if bracket == '"':
                    allowed = may_include(header)
                else:
                    # The standard library's headers have no extension; any
                    # other is the system's or a library's.
                    allowed = layer == "console" or is_test or "." not in header
                if not allowed:
                    yield f"{path.relative_to(root)}: {match.group(0).strip()}"


def main():
    found = list(breaches(pathlib.Path(sys.argv[1])))
    for line in found:
        print(f"layer breach: {line}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
