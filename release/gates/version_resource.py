#!/usr/bin/env python3
"""Prints a version resource as `key=value` lines, sorted.

Usage: version_resource.py FILE   (a raw VS_VERSIONINFO, as wrestool -x -R writes it)

The fixed part gives FileVersion# and ProductVersion# (four numbers, dotted);
every string of every StringFileInfo table gives `LANGCODEPAGE/Name=value`;
VarFileInfo's Translation gives Translation=LANG,CODEPAGE[ LANG,CODEPAGE...].
"""

import struct
import sys

FIXED_SIGNATURE = 0xFEEF04BD


def align(offset):
    return (offset + 3) & ~3


def read_node(data, offset):
    """One node: (key, value bytes, value is text, children, end offset)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = align(key_end + 2)
    value_size = value_length * 2 if is_text else value_length  # text counts units
    value = data[value_start:value_start + value_size]
    children = []
    child = align(value_start + value_size)
    while child < end:
        node = read_node(data, child)
        children.append(node)
        child = align(node[4])
    return key, value, is_text, children, end


def version(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def main():
    data = open(sys.argv[1], "rb").read()
    key, fixed, _, children, _ = read_node(data, 0)
    assert key == "VS_VERSION_INFO", key
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == FIXED_SIGNATURE, hex(signature)
    lines = ["FileVersion#=" + version(file_ms, file_ls),
             "ProductVersion#=" + version(product_ms, product_ls)]
    for name, _, _, tables, _ in children:
        for table, value, _, entries, _ in tables:
            if name == "StringFileInfo":
                for entry, text, _, _, _ in entries:
                    lines.append("%s/%s=%s" % (table, entry, text.decode("utf-16-le").rstrip("\0")))
            elif name == "VarFileInfo":
                pairs = [struct.unpack_from("<HH", value, at) for at in range(0, len(value), 4)]
                lines.append("%s=%s" % (table, " ".join("%d,%d" % pair for pair in pairs)))
    print("\n".join(sorted(lines)))


if __name__ == "__main__":
    main()
