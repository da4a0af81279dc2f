"""Where a Windows program's Authenticode signature lies, read from the PE
file's own headers, for the tools that check a signed program
(verify-release, compare-signed).

A signed program is the unsigned one, then its attribute certificate table:
exactly one WIN_CERTIFICATE (its length, revision 2.0, type PKCS #7 signed
data), holding the signature's DER and then zero bytes to the next 8-byte
boundary, and nothing after it: the table begins on an 8-byte boundary and
ends the file. That is what osslsigncode and the signing service write.
Anything else is refused, with the bytes it names: a payload after the
signature, inside the table with its lengths grown to match, is covered by
no signature (the signature's digest leaves the table out), and Windows
refuses it once its certificate-padding check is on. The checks are on
lengths and offsets only, so the file is never copied.
"""
import struct

REVISION = 0x0200  # WIN_CERT_REVISION_2_0
PKCS_SIGNED_DATA = 0x0002  # WIN_CERT_TYPE_PKCS_SIGNED_DATA


class Refused(Exception):
    """What is wrong with the program's signature table, in a few words."""


def table_entry(program):
    """(offset in PROGRAM of the data directory's certificate table entry,
    the table's file offset, its size); size 0 when unsigned."""
    if len(program) < 0x40 or program[:2] != b"MZ":
        raise Refused("not a PE file")
    header = struct.unpack_from("<I", program, 0x3C)[0]
    if header + 24 + 2 > len(program) or program[header:header + 4] != b"PE\0\0":
        raise Refused("not a PE file")
    optional = header + 24
    magic = struct.unpack_from("<H", program, optional)[0]
    directories = {0x10B: 96, 0x20B: 112}.get(magic)
    if directories is None:
        raise Refused(f"an optional header of unknown kind {magic:#x}")
    entry = optional + directories + 4 * 8  # the fifth: the attribute certificate table
    if entry + 8 > len(program):
        raise Refused("its headers run past its end")
    offset, size = struct.unpack_from("<II", program, entry)
    return entry, offset, size


def der_length(data, start, end):
    """The length of the DER SEQUENCE at START (tag, length and content),
    which must lie before END."""
    if start + 2 > end or data[start] != 0x30:
        raise Refused("its certificate table does not hold a DER signature")
    first = data[start + 1]
    if first < 0x80:
        length, head = first, 2
    elif 0x81 <= first <= 0x84 and start + 2 + (first - 0x80) <= end:
        head = 2 + first - 0x80
        length = int.from_bytes(data[start + 2:start + head], "big")
    else:
        raise Refused("its certificate table does not hold a DER signature")
    if start + head + length > end:
        raise Refused("its signature runs past its certificate table")
    return head + length


def signature(program):
    """(table's file offset, the signature's DER) of the signed PROGRAM
    (bytes), once its certificate table is exactly the one described above;
    None when it carries no table."""
    entry, offset, size = table_entry(program)
    if not size and not offset:
        return None
    if offset % 8 or offset + size != len(program):
        raise Refused(f"its certificate table ({size} bytes at {offset}) does not end the file "
                      f"({len(program)} bytes) from an 8-byte boundary")
    if size < 8:
        raise Refused(f"its certificate table is {size} bytes, too short for one certificate")
    length, revision, kind = struct.unpack_from("<IHH", program, offset)
    if revision != REVISION or kind != PKCS_SIGNED_DATA:
        raise Refused(f"its certificate is revision {revision:#x}, type {kind:#x}, not a PKCS #7 signature")
    der = der_length(program, offset + 8, offset + size)
    padded = (8 + der + 7) // 8 * 8
    if length not in (8 + der, padded) or size != padded:
        raise Refused(f"its certificate table holds {size - 8 - der} bytes after its {der}-byte signature "
                      f"(the certificate says {length} bytes, the table {size}): bytes no signature covers")
    if any(program[offset + 8 + der:]):
        raise Refused(f"the {size - 8 - der} bytes after its signature are not zero: bytes no signature covers")
    return offset, program[offset + 8:offset + 8 + der]


# The lines around the base64 of a detached signature, as osslsigncode's
# extract-signature -pem writes them (OpenSSL's PEM of PKCS #7).
PEM_BEGIN, PEM_END = "-----BEGIN PKCS7-----\n", "-----END PKCS7-----\n"


def pem_length(der_length):
    """The bytes of the detached signature (PEM, 64 base64 characters a
    line) of a signature of DER_LENGTH bytes: what a program's signature
    takes once extracted, known before any tool reads it."""
    encoded = (der_length + 2) // 3 * 4
    return len(PEM_BEGIN) + encoded + (encoded + 63) // 64 + len(PEM_END)
