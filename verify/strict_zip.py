"""A zip read byte by byte, for the tools that read a release's zips
(verify-release, compare-signed, unpack-site): every zip they accept is
one that Python's zipfile wrote as release/packaging/sort_archive.py and
web/make_site.py write it, and anything else is refused.

Why not zipfile alone: unzip, 7-Zip and Windows' Explorer each read a zip by
rules of their own. A member may carry a second name in an extra field
(Info-ZIP's Unicode Path, 0x7075) that unzip writes and zipfile ignores; a
local header may name, size or compress its member otherwise than the
directory says; bytes may hide before the first member or between two. So
the layout is held to the one our tools write: the members cover the file
exactly, in the directory's order, from offset 0 to the directory, and the
end record closes the file; each local header agrees with its directory
entry field for field; no extra field, no comment, no flag, no method but
deflate, Unix as the system that made it (so the mode is a Unix mode, and a
plain file's); no zip64; no name listed twice (unzip would write the last
over the first, a reader of the first would check another file). A zip another tool wrote may be sound and is still
refused: the releases are ours.

A member's content is inflated here, a piece at a time, never more than
the size its headers declare; a member declaring more than the caller's cap
is refused before a byte is inflated, and so is a zip whose members declare
more than its total cap together, so a small zip can neither fill memory nor,
written out, the disk. The modes are the two the release writes, 0644 and
0755 for a plain file; the caller says which member has which. Every
refusal quotes at most a short, escaped piece of a name (quote()).
"""
import stat
import struct
import zlib

LOCAL = struct.Struct("<4sHHHHHIIIHH")  # 30 bytes, then name and extra field
CENTRAL = struct.Struct("<4sBBHHHHHIIIHHHHHII")  # 46 bytes, then name, extra, comment
END = struct.Struct("<4sHHHHIIH")  # 22 bytes, then the comment
UNIX = 3  # create_system: what sort_archive.py and make_site.py set
DEFLATED = 8
# Extra fields our writers put in a header: none (zipfile writes one only
# for zip64, which no release needs). A field is named when refused.
EXTRA_FIELDS = {}
KNOWN_EXTRA = {0x7075: "Info-ZIP Unicode Path: a second name", 0x6375: "Info-ZIP Unicode Comment",
               0x5455: "extended time stamp", 0x7875: "Unix owner", 0x0001: "zip64", 0x000A: "NTFS times"}


# The modes a release's zips give their members (release/packaging/sort_archive.py
# keeps cpack's, web/make_site.py sets 0644): a plain file, 0644 or 0755;
# no setuid, setgid or sticky bit, no write for others.
MODES = (0o100644, 0o100755)
PIECE = 64 << 10  # what is inflated at a time


class Refused(Exception):
    """What is wrong with the zip, in a few words."""


def quote(text, limit=48):
    """TEXT (str or bytes) as a short, escaped piece fit for a one-line
    refusal: Python's repr of at most LIMIT characters, "..." after it
    when cut."""
    cut = text[:limit]
    return repr(cut) + ("..." if len(text) > limit else "")


def shown(name, limit=64):
    """NAME as it is when it is short and printable ASCII with no space,
    else quote()d."""
    if isinstance(name, str) and 0 < len(name) <= limit and all("!" <= c <= "~" for c in name):
        return name
    return quote(name)


class Member:
    """One member: its name, its mode, and where its bytes lie."""

    def __init__(self, name, mode, crc, size, data_start, data_end, local, central):
        self.name, self.mode, self.crc, self.size = name, mode, crc, size
        self.data_start, self.data_end = data_start, data_end
        self.local, self.central = local, central  # the raw header bytes, name and extra included


def _extra(name, field, where):
    if field:
        kind = struct.unpack_from("<H", field)[0] if len(field) >= 2 else None
        what = KNOWN_EXTRA.get(kind, "unknown") if kind is not None else "truncated"
        if kind not in EXTRA_FIELDS:
            raise Refused(f"{quote(name)} carries an extra field in its {where} "
                          f"({kind if kind is None else hex(kind)}, {what}), which a release's zip does not")


def members(data, max_members, max_member, max_total):
    """[Member] of the zip DATA (bytes), in the directory's order, each
    name once, once its layout is exactly the one described above: at most
    MAX_MEMBERS members,
    none declaring more than MAX_MEMBER bytes, all of them together no more
    than MAX_TOTAL."""
    if len(data) < END.size:
        raise Refused("too short to be a zip")
    (signature, disk, cd_disk, on_disk, total, cd_size, cd_offset, comment) = END.unpack_from(data, len(data) - END.size)
    if signature != b"PK\x05\x06" or comment:
        raise Refused("it does not end with a zip's end record (bytes or a comment after it)")
    if disk or cd_disk or on_disk != total or not total or total > max_members:
        raise Refused(f"its end record counts {total} members, or names another disk")
    if cd_offset + cd_size != len(data) - END.size:
        raise Refused("its directory does not end where its end record begins")
    found, at, expected_local, declared, names = [], cd_offset, 0, 0, set()
    for number in range(total):
        if at + CENTRAL.size > cd_offset + cd_size:
            raise Refused("its directory is shorter than its end record says")
        (signature, made_version, made_system, needed, flags, method, time, date, crc, packed, size, name_length,
         extra_length, comment_length, start_disk, _internal, external, offset) = CENTRAL.unpack_from(data, at)
        header_end = at + CENTRAL.size + name_length + extra_length + comment_length
        if signature != b"PK\x01\x02" or header_end > cd_offset + cd_size:
            raise Refused(f"its directory's entry {number + 1} is not one")
        raw_name = data[at + CENTRAL.size:at + CENTRAL.size + name_length]
        try:
            name = raw_name.decode("ascii")
        except UnicodeDecodeError:
            raise Refused(f"a member's name is not ASCII: {quote(raw_name)}")
        if not name.isprintable():
            raise Refused(f"a member's name holds a control character: {quote(name)}")
        if name in names:
            raise Refused(f"{quote(name)} is listed twice")
        names.add(name)
        _extra(name, data[at + CENTRAL.size + name_length:at + CENTRAL.size + name_length + extra_length],
               "directory entry")
        if comment_length:
            raise Refused(f"{quote(name)} carries a comment")
        if flags or method != DEFLATED or start_disk:
            raise Refused(f"{quote(name)} has flags {flags:#x} or method {method}: a release's zip deflates, "
                          "with no flag")
        mode = external >> 16
        # The mode is read whatever the system says, so that a link marked
        # as made on another system is still a link.
        if made_system != UNIX or not stat.S_ISREG(mode):
            raise Refused(f"{quote(name)} is not a plain file made on Unix (system {made_system}, mode {mode:o})")
        if mode not in MODES or external & 0xFFFF:
            raise Refused(f"{quote(name)} has mode {mode:o} (attributes {external:#x}): a release's members "
                          "are 644 or 755")
        if size > max_member:
            raise Refused(f"{quote(name)} claims {size} bytes, far more than a release's file (at most {max_member})")
        declared += size
        if declared > max_total:
            raise Refused(f"its members claim more than {max_total} bytes together, far more than a release's zip")
        if offset != expected_local:
            raise Refused(f"{quote(name)} does not begin where the member before it ends "
                          f"(at {offset}, not {expected_local}): bytes hide between them")
        if offset + LOCAL.size > cd_offset:
            raise Refused(f"{quote(name)}'s local header lies outside the members")
        (signature, local_needed, local_flags, local_method, local_time, local_date, local_crc, local_packed,
         local_size, local_name_length, local_extra_length) = LOCAL.unpack_from(data, offset)
        local_end = offset + LOCAL.size + local_name_length + local_extra_length
        if signature != b"PK\x03\x04" or local_end > cd_offset:
            raise Refused(f"{quote(name)} has no local header where its directory entry says")
        _extra(name, data[offset + LOCAL.size + local_name_length:local_end], "local header")
        if ((local_needed, local_flags, local_method, local_time, local_date, local_crc, local_packed, local_size,
             data[offset + LOCAL.size:offset + LOCAL.size + local_name_length])
                != (needed, flags, method, time, date, crc, packed, size, raw_name)):
            raise Refused(f"{quote(name)}: its local header does not agree with its directory entry")
        expected_local = local_end + packed
        if expected_local > cd_offset:
            raise Refused(f"{quote(name)}'s data runs into the directory")
        found.append(Member(name, mode, crc, size, local_end, expected_local, data[offset:local_end],
                            data[at:header_end]))
        at = header_end
    if at != cd_offset + cd_size:
        raise Refused("its directory holds bytes after its last entry")
    if expected_local != cd_offset:
        raise Refused(f"bytes hide between its last member and its directory ({cd_offset - expected_local})")
    return found


def pieces(data, member):
    """MEMBER's bytes, inflated from DATA, as pieces of at most PIECE bytes
    each, for a reader that hashes or compares them as they come; refused
    (raised before the piece that would pass it) when they come to more
    than the member declares, and at the end when they fail its size or
    CRC. members() has capped what a member may declare."""
    name = quote(member.name)
    inflate = zlib.decompressobj(-15)
    position, packed, produced, crc = member.data_start, memoryview(data), 0, 0
    try:
        while not inflate.eof:
            if inflate.unconsumed_tail:
                piece = inflate.unconsumed_tail
            elif position < member.data_end:
                piece = packed[position:min(position + PIECE, member.data_end)]
                position += len(piece)
            else:
                break
            # At most one byte beyond the declared size: enough to know it lies.
            out = inflate.decompress(piece, min(PIECE, member.size + 1 - produced))
            produced += len(out)
            if produced > member.size:
                raise Refused(f"{name} inflates to more than the {member.size} bytes it declares")
            crc = zlib.crc32(out, crc)
            if out:
                yield out
    except zlib.error as error:
        raise Refused(f"{name} cannot be inflated ({error})")
    if not inflate.eof or inflate.unused_data or inflate.unconsumed_tail or position != member.data_end:
        raise Refused(f"{name}'s compressed data does not end where its headers say")
    if produced != member.size or crc != member.crc:
        raise Refused(f"{name} fails its size or CRC")


def content(data, member):
    """MEMBER's bytes, whole, once they are exactly what it declares
    (pieces())."""
    return b"".join(pieces(data, member))
