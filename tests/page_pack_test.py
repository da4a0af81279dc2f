#!/usr/bin/python3
"""The program's WebAssembly as the page carries it: what make_page.py's pack
writes, page.js's unpack (run under node, as page.js has it) gives back
byte for byte, for the program itself and for inputs at the edges of the
format (literal runs past one byte's count, copies that overlap what they
write, a repeat farther back than a copy reaches).

Usage: page_pack_test.py --root SOURCE_TREE --node NODE --wasm PROGRAM_WASM [unittest arguments]
"""

import argparse
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import unittest

ARGS = None


def noise(size, salt):
    """`size` bytes in which no four repeat but by chance."""
    out = bytearray()
    for i in range((size + 31) // 32):
        out.extend(hashlib.sha256(b"%s %d" % (salt, i)).digest())
    return bytes(out[:size])


def fixtures():
    block = noise(200, b"block")
    with open(ARGS.wasm, "rb") as f:
        program = f.read()
    # (name, bytes)
    return [
        ("nothing", b""),
        ("one byte", b"\x00"),
        ("129 bytes that never repeat: two literal runs", noise(129, b"literal")),
        ("one byte 1,000 times: copies from one byte back", b"\x07" * 1000),
        ("the draw's table: a period of 31", bytes(v % 31 + 1 for v in range(32768))),
        ("a repeat 65,537 bytes back, one beyond a copy's reach", block + noise(65337, b"between") + block),
        ("a repeat within reach, then one beyond", block + noise(1000, b"a") + block + noise(66000, b"b") + block),
        ("the program's WebAssembly", program),
    ]


class Pack(unittest.TestCase):
    def test_unpack_gives_back_what_pack_packed(self):
        sys.path.insert(0, os.path.join(ARGS.root, "web"))
        import make_page
        with open(os.path.join(ARGS.root, "web", "page.js"), encoding="utf-8") as f:
            found = re.findall(r"^  function unpack\(.*?^  \}$", f.read(), flags=re.M | re.S)
        self.assertEqual(len(found), 1, "page.js has no one function unpack(...) at the top of its scope")
        rows = [(name, data, make_page.pack(data)) for name, data in fixtures()]
        script = found[0] + """
const rows = JSON.parse(require("fs").readFileSync(0, "utf8"));
const unpacked = rows.map(([packed, size]) => Buffer.from(unpack(atob(packed), size)).toString("base64"));
process.stdout.write(JSON.stringify(unpacked));
"""
        given = json.dumps([[base64.b64encode(packed).decode(), len(data)] for _, data, packed in rows])
        ran = subprocess.run([ARGS.node, "-e", script], input=given, capture_output=True, text=True)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        for (name, data, packed), back in zip(rows, json.loads(ran.stdout)):
            with self.subTest(name):
                back = base64.b64decode(back)
                if back != data:
                    first = next((i for i, (a, b) in enumerate(zip(back, data)) if a != b), min(len(back), len(data)))
                    self.fail("unpacked into %d bytes, not %d; the first that differs is byte %d"
                              % (len(back), len(data), first))
                print("\n  %s: %d bytes in %d" % (name, len(data), len(packed)), file=sys.stderr, end="")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--wasm", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
