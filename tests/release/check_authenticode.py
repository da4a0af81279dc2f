#!/usr/bin/python3
"""verify/authenticode.py's reading of a signed program's certificate table,
on small PE files made here: a signature of each length modulo 8 (so that
its padding is 0 to 7 bytes), its WIN_CERTIFICATE's length given either way
a signer writes it (the signature's, or the table's), is taken as it is;
every non-zero byte of the padding, one at a time, and 8 zero bytes more
than the padding are refused as bytes no signature covers, as Windows'
certificate-padding check refuses them; and so is a table that is not the
file's end or does not start on an 8-byte boundary.
Usage: check_authenticode.py VERIFY_DIR
"""
import struct
import sys

sys.path.insert(0, sys.argv[1])
import authenticode  # noqa: E402

BODY = 512  # the headers and nothing else: where the table begins


def program(der_length, tail=b"", length=None, table_at=BODY):
    """A PE32+ file whose certificate table holds a DER SEQUENCE of
    DER_LENGTH bytes, then TAIL (the padding as given), the WIN_CERTIFICATE
    saying LENGTH (8 + the DER's when None) and the data directory the
    table's offset and size."""
    der = b"\x30\x82" + struct.pack(">H", der_length - 4) + bytes(n % 251 + 1 for n in range(der_length - 4))
    table = struct.pack("<IHH", 8 + der_length if length is None else length, 0x0200, 0x0002) + der + tail
    body = bytearray(table_at)
    body[:2], body[0x3C:0x40] = b"MZ", struct.pack("<I", 0x40)
    body[0x40:0x44] = b"PE\0\0"
    optional = 0x40 + 24
    struct.pack_into("<H", body, optional, 0x20B)
    struct.pack_into("<II", body, optional + 112 + 4 * 8, table_at, len(table))
    return bytes(body) + table


rows = []
for der_length in range(1576, 1584):  # 8 + der_length: each residue modulo 8
    padding = -(8 + der_length) % 8
    padded = 8 + der_length + padding
    rows += [
        (f"a {der_length}-byte signature, {padding} bytes of padding", program(der_length, bytes(padding)), None),
        (f"a {der_length}-byte signature, the certificate's length the table's",
         program(der_length, bytes(padding), length=padded), None),
        *[(f"a {der_length}-byte signature, its padding's byte {at} not zero",
           program(der_length, bytes(at) + b"\x01" + bytes(padding - at - 1)), "not zero")
          for at in range(padding)],
        (f"a {der_length}-byte signature, 8 zero bytes after its padding",
         program(der_length, bytes(padding + 8), length=padded + 8), "bytes no signature covers"),
        (f"a {der_length}-byte signature, 8 zero bytes after its padding, the certificate not counting them",
         program(der_length, bytes(padding + 8)), "bytes no signature covers"),
    ]
rows += [
    ("a table that is not the file's end", program(1576, bytes(0)) + bytes(8), "does not end the file"),
    ("a table off an 8-byte boundary", program(1576, bytes(0), table_at=BODY + 4), "from an 8-byte boundary"),
]

failures = 0
for name, data, refusal in rows:
    try:
        found = authenticode.signature(data)
        said = None
    except authenticode.Refused as error:
        found, said = None, str(error)
    if refusal is None:
        der_length = int(name.split("-byte")[0].split()[-1])
        good = said is None and found == (BODY, data[BODY + 8:BODY + 8 + der_length])
    else:
        good = said is not None and refusal in said
    print(f"{'ok' if good else 'FAILED'}: {name}: {said or 'taken'}" + ("" if good else f" (expected {refusal or 'taken'})"))
    failures += not good
sys.exit(1 if failures else 0)
