"""One row of a test of a tool that reads a hostile download
(verify/verify-release, release/compare-signed, release/unpack-site): the tool
run on the row's input must end with the row's status, print a line holding
the row's words on a line under 300 characters and no traceback, and change
nothing under the test's root:
every path there, with its kind and a file's SHA-256, is listed before and
after the run. raw_zip writes the hostile zips that zipfile will not.
"""
import hashlib
import os
import struct
import subprocess
import zlib


def snapshot(root):
    """Every path under ROOT: a link's target, "folder", or a file's SHA-256."""
    seen = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                seen[path] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                seen[path] = "folder"
            else:
                with open(path, "rb") as file:
                    seen[path] = hashlib.sha256(file.read()).hexdigest()
    return seen


def run_row(label, command, expected, line, root, absent=(), timeout=120, **options):
    """Runs COMMAND (subprocess.run's OPTIONS too) and prints "ok: LABEL ..."
    or "FAILED: LABEL: " and the conditions that failed, only those, then
    the output; True when it ended with EXPECTED, printed a line holding
    LINE (or, a tuple, a line holding each), none holding a word of ABSENT,
    and left ROOT as it was. A run that does not end within TIMEOUT seconds
    fails (a tool reading a link to /dev/zero would never end)."""
    before = snapshot(root)
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=timeout, **options)
    except subprocess.TimeoutExpired as expired:
        result = subprocess.CompletedProcess(command, "timeout", f"(no end after {expired.timeout} s)\n")
    after = snapshot(root)
    moved = sorted(path for path in before.keys() | after.keys() if before.get(path) != after.get(path))
    reports = result.stdout.splitlines()
    lines = (line,) if isinstance(line, str) else line
    found = [next((report for report in reports if wanted in report), None) for wanted in lines]
    # A refusal is one short line of the tool's own, never a traceback.
    said = [word for word in absent if word in result.stdout]
    failed = []  # each condition the run broke, in words, and only those
    if result.returncode != expected:
        failed.append(f"status {result.returncode}, not {expected}")
    for wanted, report in zip(lines, found):
        if report is None:
            failed.append(f"no line with {wanted!r}")
        elif len(report) >= 300:
            failed.append(f"the line with {wanted!r} is {len(report)} characters, not under 300")
    if said:
        failed.append(f"said {', '.join(repr(word) for word in said)}")
    if "Traceback" in result.stdout:
        failed.append("a traceback")
    if moved:
        failed.append(f"changed under {root}: {', '.join(moved)}")
    if failed:
        print(f"FAILED: {label}: {'; '.join(failed)}")
        print("".join(f"  {report[:400]}\n" for report in reports[:40]), end="")
        return False
    print(f"ok: {label}: status {result.returncode}: {found[-1].replace(root, 'ROOT')}")
    return True


def payload_in_certificate_table(signed, payload=b"MZ payload no signature covers\0\0"):
    """The signed PE32+ program SIGNED (bytes) with PAYLOAD after its
    signature, inside its certificate table, the table's length in the data
    directory and its WIN_CERTIFICATE's grown to match: the signature still
    checks and extracts as before, and covers neither the payload nor its
    lengths (the attack Windows' certificate-padding check refuses)."""
    entry = struct.unpack_from("<I", signed, 0x3C)[0] + 24 + 112 + 4 * 8
    table, table_size = struct.unpack_from("<II", signed, entry)
    padded = bytearray(signed + payload)
    struct.pack_into("<II", padded, entry, table, table_size + len(payload))
    struct.pack_into("<I", padded, table, table_size + len(payload))
    return bytes(padded)


def raw_zip(members, before=b"", between=b"", after=b""):
    """A zip written header by header, as Python's zipfile writes a
    release's (deflated, Unix, no extra field) unless a member says
    otherwise, so that a test can plant what zipfile will not write.
    MEMBERS: dicts with "name" and "data", and optionally "mode" (0o100644),
    "system" (3), "method" (8), "extra" (both headers), "local_extra",
    "local_name", "when" (a date_time), "crc", "claimed" (the size both headers declare), "local_size"
    (the local header's alone), "packed" (the compressed bytes as written), "flags" (both headers),
    "raw_name" (the name's bytes, not encoded from "name").
    BEFORE goes before the first member, BETWEEN after each, AFTER after
    the end record; the directory's offsets count them."""
    body, directory = bytearray(before), bytearray()
    for member in members:
        name, data = member.get("raw_name", member["name"].encode()), member["data"]
        method = member.get("method", 8)
        if "packed" in member:
            packed = member["packed"]
        elif method == 8:
            deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = deflate.compress(data) + deflate.flush()
        else:
            packed = data
        crc, size = member.get("crc", zlib.crc32(data)), member.get("claimed", len(data))
        extra = member.get("extra", b"")
        local_extra = member.get("local_extra", extra)
        local_name = member["local_name"].encode() if "local_name" in member else name
        flags = member.get("flags", 0)
        year, month, day, hour, minute, second = member.get("when", (2024, 1, 1, 0, 0, 0))
        time, date = hour << 11 | minute << 5 | second // 2, (year - 1980) << 9 | month << 5 | day
        offset = len(body)
        body += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, flags, method, time, date, crc, len(packed),
                            member.get("local_size", size), len(local_name), len(local_extra))
        body += local_name + local_extra + packed + between
        directory += struct.pack("<4sBBHHHHHIIIHHHHHII", b"PK\x01\x02", 20, member.get("system", 3), 20, flags, method,
                                 time, date, crc, len(packed), size, len(name), len(extra), 0, 0, 0,
                                 member.get("mode", 0o100644) << 16, offset)
        directory += name + extra
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(members), len(members), len(directory), len(body), 0)
    return bytes(body + directory + end) + after


def extra_field(kind, name):
    """An Info-ZIP Unicode Path (0x7075) or Comment (0x6375) field giving
    NAME, for a member whose header names ORIGINAL: version 1, the CRC of
    the original, then the text."""
    def field(original):
        body = b"\x01" + struct.pack("<I", zlib.crc32(original.encode())) + name.encode()
        return struct.pack("<HH", kind, len(body)) + body
    return field
