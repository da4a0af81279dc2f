"""The hostile zips every reader of a release's zips must refuse, one table
for the three (verify/verify-release on the Windows zip, release/compare-signed
on the signed Windows zip against the build's, release/unpack-site on the
site's zip), each row with each reader's refusal. A reader's test takes its
genuine zip as raw_zip members and a member to plant in (the Windows zip's
README.txt for verify-release, its quickpick.exe for compare-signed,
whose signed program is the member it inflates to compare, the site's
index.html for unpack-site), and plant() writes the row's zip:
what zipfile reads one way and unzip or 7-Zip another, what our writers
never write (a link, a folder, a mode, a flag, a method, an extra field, a
name no release has), and what would fill memory or the disk if a reader
trusted it. A finding against any of the three is a row here, so all three
are held to it.
"""
import zlib

from tool_rows import extra_field, raw_zip

READERS = ("verify", "compare", "unpack")


def deflated(size, piece=1 << 20):
    """SIZE zero bytes, deflated, without holding them."""
    deflate, out, left = zlib.compressobj(9, zlib.DEFLATED, -15), [], size
    block = bytes(min(piece, size))
    while left:
        out.append(deflate.compress(block[:min(left, piece)]))
        left -= min(left, piece)
    return b"".join(out) + deflate.flush()


def zeros(size):
    """A member's fields for SIZE zero bytes, truly that many: its CRC and
    size are honest, so only a cap on what a member declares stops it."""
    crc, block, left = 0, bytes(1 << 20), size
    while left:
        crc = zlib.crc32(block[:min(left, 1 << 20)], crc)
        left -= min(left, 1 << 20)
    return {"data": b"", "packed": deflated(size), "claimed": size, "crc": crc}


# Past every reader's cap on one member (4 MiB for the Windows zip's
# readers, 8 MiB for the site's), inflating to all of it.
LARGE = 9 << 20
# Under every reader's cap on one member, yet the zip's members together
# past every reader's cap on the whole (8 and 16 MiB).
SHARE = (4 << 20) - 1


class Row:
    """NAME; TARGET: fields given to the member planted in (a dict, or a
    function of the member returning the members it becomes); EVERY:
    fields given to every member; ADD: a function of the zip's folder
    giving members to append; LAYOUT: raw_zip's before, between, after;
    REFUSAL: the words each reader's refusal holds (a str for all three, or
    {reader: words})."""

    def __init__(self, name, refusal, target=None, every=None, add=None, layout=None):
        self.name, self.target, self.every, self.add = name, target, every or {}, add
        self.layout, self.refusal = layout or {}, refusal

    def refusal_of(self, reader):
        return self.refusal if isinstance(self.refusal, str) else self.refusal[reader]


def renamed(name_of):
    return lambda member: [{**member, "name": name_of(member["name"])}]


def hidden(folder):
    """A member, whole, to put before the first: found by a reader that
    scans for local headers, not by one that reads the directory."""
    made = raw_zip([{"name": folder + "version.dll", "data": b"MZ hidden"}])
    return made[:made.index(b"PK\x01\x02")]


_BOMB = deflated(256 << 20)  # 256 MiB of zeros in 256 KiB

ROWS = [
    Row("a second name in a Unicode Path field", "carries an extra field in its directory entry (0x7075",
        target=lambda member: [{**member, "extra": extra_field(0x7075, member["name"] + ".dll")(member["name"])}]),
    Row("a second name in the local header alone", "carries an extra field in its local header (0x7075",
        target=lambda member: [{**member,
                                "local_extra": extra_field(0x7075, member["name"] + ".dll")(member["name"])}]),
    Row("a Unicode Comment field", "(0x6375, Info-ZIP Unicode Comment)",
        target=lambda member: [{**member, "extra": extra_field(0x6375, "x")(member["name"])}]),
    Row("a zip64 field", "(0x1, zip64)", target={"extra": b"\x01\x00\x08\x00" + bytes(8)}),
    Row("a local header naming another file", "its local header does not agree with its directory entry",
        target=lambda member: [{**member, "local_name": member["name"] + ".dll"}]),
    Row("a local header giving another size", "its local header does not agree with its directory entry",
        target={"local_size": 1}),
    Row("a link made on another system", "is not a plain file made on Unix (system 16, mode 120777)",
        target={"system": 16, "mode": 0o120777, "data": b"quickpick.exe"}),
    Row("a link made on Unix", "is not a plain file made on Unix (system 3, mode 120777)",
        target={"mode": 0o120777, "data": b"../../escaped.txt"}),
    Row("a file made on DOS", "is not a plain file made on Unix (system 0, mode 100", target={"system": 0}),
    Row("a folder member", "is not a plain file made on Unix (system 3, mode 40755)",
        add=lambda folder: [{"name": folder + "sub/", "data": b"", "mode": 0o040755}]),
    Row("setuid and world-writable", "has mode 104777", target={"mode": 0o104777}),
    Row("group-writable", "has mode 100664", target={"mode": 0o100664}),
    Row("a data descriptor's flag", "has flags 0x8", target={"flags": 0x08}),
    Row("an encrypted member's flag", "has flags 0x1", target={"flags": 0x01}),
    Row("stored, not deflated", "has flags 0x0 or method 0", target={"method": 0}),
    Row("a NUL in a name", "holds a control character",
        target=lambda member: [{**member, "name": member["name"] + "\0.exe"}]),
    Row("a name in decomposed Unicode", "is not ASCII",
        target=lambda member: [{**member, "name": member["name"][:-4] + "e\u0301.txt"}]),
    Row("a backslash in a name", {"verify": "which a release's zip does not", "compare": "holds other members",
                                  "unpack": "not one folder"},
        target=renamed(lambda name: name.replace("/", "\\"))),
    Row("a name 1,000 characters long", {"verify": "which a release's zip does not", "compare": "holds other members",
                                         "unpack": "a member the site does not have"},
        target=renamed(lambda name: name + "A" * 1000)),
    Row("a case twin", {"verify": "which a release's zip does not", "compare": "holds other members",
                        "unpack": "a member the site does not have"},
        target=lambda member: [member, {**member, "name": member["name"].upper().replace(
            member["name"].split("/")[0].upper(), member["name"].split("/")[0])}]),
    Row("a member twice", "is listed twice", target=lambda member: [member, member]),
    Row("60 members more", "members, or names another disk",
        add=lambda folder: [{"name": f"{folder}{number}.txt", "data": b""} for number in range(60)]),
    Row("a member hidden before the first", "bytes hide between them", layout={"before": hidden}),
    Row("bytes between members", "bytes hide between them", layout={"between": b"\0" * 16}),
    Row("bytes after the end record", "does not end with a zip's end record", layout={"after": b"\0" * 16}),
    Row("a member inflating past its size", "inflates to more than the 19 bytes it declares",
        target={"packed": _BOMB, "claimed": 19}),
    Row("a member that truly inflates past the cap", f"claims {LARGE} bytes, far more than a release's file",
        target=zeros(LARGE)),
    Row("members that together inflate past the cap", "claim more than",
        every=zeros(SHARE)),
    Row("a corrupt deflate stream", "cannot be inflated", target={"packed": b"\xff" * 64}),
    Row("content that fails its CRC", "fails its size or CRC", target={"crc": 0}),
]


def plant(row, members, target, folder):
    """The zip ROW makes of MEMBERS (raw_zip dicts; TARGET the name of the
    one planted in; FOLDER the zip's folder, with its slash)."""
    planted = []
    for member in members:
        member = {**member, **row.every}
        if member["name"] == target and row.target is not None:
            planted += row.target(member) if callable(row.target) else [{**member, **row.target}]
        else:
            planted.append(member)
    if row.add is not None:
        planted += row.add(folder)
    layout = {key: value(folder) if callable(value) else value for key, value in row.layout.items()}
    return raw_zip(planted, **layout)
