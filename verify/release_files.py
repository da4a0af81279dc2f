"""A release's folder as the tools that read a download take it
(verify/verify-release, release/compare-signed, release/unpack-site), with
Debian's Python alone: the caps every reader holds to, SHA256SUMS read by
one set of rules, the folder held to what it lists, and what signing may
change in the records that name the release's files.

SHA256SUMS is read a line at a time, as sha256sum writes it: at most
MAX_SUMS_LINES lines of at most MAX_SUMS_LINE bytes, each a digest (64
lower-case hex digits), a space, " " or "*", and a name; every name is one
a release of quickpick has (RELEASE_NAME), all of one version, each listed
once, none holding "/", "\\", ".." or a control character, none starting
with a dot. The folder then holds exactly those files and SHA256SUMS (and
only the names a caller allows besides, such as release/make's mark),
each a plain file (no link is followed) with its digest, hashed as a
stream; every unlisted name is refused before any file is read, so a
folder of large strays costs nothing.
"""
import collections
import hashlib
import os
import re
import stat

from strict_zip import quote, shown

VERSION = r"[0-9]+\.[0-9]+\.[0-9]+"
# Every file a release may hold (release/make makes them), of one VERSION.
RELEASE_NAME = re.compile(
    rf"quickpick_(?P<deb>{VERSION})_(amd64|arm64)\.deb"
    rf"|quickpick-(?P<v>{VERSION})(-linux-(x86_64|aarch64)\.tar\.gz|-win64\.zip|\.html|-site\.zip"
    r"|-source\.tar\.gz|\.spdx\.json|\.buildinfo|-win64\.exe\.sig)")

# Caps far above a real release (its Windows zip is 20 KiB, the program 55
# KiB, the zip's members 80 KiB together, the site's zip 30 KiB of 110 KiB
# of files, the bill of materials 40 KiB, SHA256SUMS 11 lines of 110 bytes)
# and far below what would strain a machine. Each reader's memory figure,
# at its head, is counted from these.
MAX_BYTES = 256 << 20  # any other file, hashed as it is read
MAX_ZIP_BYTES = 4 << 20  # the Windows zip, held in memory
MAX_SIG_BYTES = 64 << 10  # the detached signature, held in memory
MAX_RECORD_BYTES = 1 << 20  # the build record or the bill of materials, held in memory
MAX_MEMBERS = 16  # in the Windows zip
MAX_MEMBER_BYTES = 4 << 20  # what a member of the Windows zip may declare
MAX_INFLATED = 8 << 20  # what the Windows zip's members may declare together
MAX_SITE_ZIP_BYTES = 8 << 20  # the site's zip, held in memory
MAX_SITE_MEMBER_BYTES = 8 << 20  # what a member of the site's zip may declare
MAX_SITE_INFLATED = 16 << 20  # what the site's members may declare together
MAX_SUMS_LINES = 64
MAX_SUMS_LINE = 256
MAX_LINE = 299  # a refusal's line, at most

SUMS = "SHA256SUMS"


class Refused(Exception):
    """What is wrong with the release's files, said in one line."""


def one_line(text):
    """TEXT as one line of at most MAX_LINE characters."""
    text = text.replace("\n", " ").replace("\r", " ")
    return text if len(text) <= MAX_LINE else text[:MAX_LINE - 3] + "..."


def open_plain(path, name):
    """A file object on the plain file PATH (not through a symbolic link,
    and never blocking on a pipe or a device); NAME names it in a
    refusal."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except FileNotFoundError:
        raise Refused(f"{name} is not here")
    except OSError as error:
        raise Refused(f"{name} cannot be opened as a plain file ({error.strerror})")
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise Refused(f"{name} is not a plain file")
    return os.fdopen(fd, "rb")


Sums = collections.namedtuple("Sums", "names version digest raw")
Sums.__doc__ = """SHA256SUMS as read: NAMES {name: SHA-256}, the release's
VERSION, the SHA-256 of SHA256SUMS itself, and its RAW bytes."""


def read_sums(folder):
    """FOLDER's SHA256SUMS (Sums), once it is as described above."""
    names, versions, hashed, raw_lines = {}, set(), hashlib.sha256(), []
    with open_plain(os.path.join(folder, SUMS), SUMS) as file:
        number = 0
        while raw := file.readline(MAX_SUMS_LINE + 1):
            number += 1
            hashed.update(raw)
            raw_lines.append(raw)
            if number > MAX_SUMS_LINES:
                raise Refused(f"{SUMS} holds more than {MAX_SUMS_LINES} lines, far more than a release's")
            if len(raw) > MAX_SUMS_LINE:
                raise Refused(f"{SUMS} line {number} is longer than {MAX_SUMS_LINE} bytes: {quote(raw)}")
            if not raw.endswith(b"\n"):
                raise Refused(f"{SUMS} does not end with a line end")
            try:
                line = raw[:-1].decode("ascii")
            except UnicodeDecodeError:
                raise Refused(f"{SUMS} line {number} holds bytes that are not ASCII: {quote(raw)}")
            # As sha256sum writes it: the digest, a space, " " or "*" (text or
            # binary), the name; a line starting "\" escapes its name, which no
            # release name needs.
            match = re.fullmatch(r"([0-9a-f]{64}) [ *](.+)", line)
            if not match:
                raise Refused(f"{SUMS} line {number} is not a digest and a name: {quote(line)}")
            digest, name = match.groups()
            if "/" in name or "\\" in name or ".." in name or name.startswith("."):
                raise Refused(f"{SUMS} names {quote(name)}: a name with '/', '\\', '..' or a leading dot")
            if not name.isprintable():
                raise Refused(f"{SUMS} names {quote(name)}, with a control character")
            if name in names:
                raise Refused(f"{SUMS} lists {shown(name)} twice")
            release = RELEASE_NAME.fullmatch(name)
            if not release:
                raise Refused(f"{SUMS} lists {shown(name)}, which is not a name a release of quickpick has")
            versions.add(release.group("deb") or release.group("v"))
            names[name] = digest
    if not names:
        raise Refused(f"{SUMS} lists nothing")
    if len(versions) != 1:
        raise Refused(f"{SUMS} lists files of more than one version: {', '.join(sorted(versions)[:4])}")
    return Sums(names, versions.pop(), hashed.hexdigest(), b"".join(raw_lines))


def read_file(path, limit, name, keep):
    """(SHA-256, bytes or None) of the plain file PATH, at most LIMIT bytes
    of it, hashed as it is read; its bytes are kept when KEEP."""
    with open_plain(path, name) as file:
        digest, total, kept = hashlib.sha256(), 0, []
        while piece := file.read(1 << 20):
            total += len(piece)
            if total > limit:
                raise Refused(f"{name} is larger than {limit} bytes, far more than a release's file")
            digest.update(piece)
            if keep:
                kept.append(piece)
    return digest.hexdigest(), b"".join(kept) if keep else None


def check_folder(folder, names, keep, allowed=()):
    """{name: bytes} of the listed files named in KEEP ({name: cap}), once
    FOLDER holds exactly the files NAMES ({name: SHA-256}, from read_sums)
    lists, SHA256SUMS and the names ALLOWED, each listed file with its
    SHA-256. The names are checked before any file is read."""
    present = set(os.listdir(folder))
    for name in sorted(present - set(names) - {SUMS} - set(allowed)):
        raise Refused(f"{quote(name)} is here but not in {SUMS}")
    for name in sorted(set(names) - present):
        raise Refused(f"{name} is in {SUMS} but not here")
    files = {}
    for name, digest in sorted(names.items()):
        actual, data = read_file(os.path.join(folder, name), keep.get(name, MAX_BYTES), name, name in keep)
        if actual != digest:
            raise Refused(f"{name}: its SHA-256 is not the one {SUMS} gives")
        if name in keep:
            files[name] = data
    return files


Digests = collections.namedtuple("Digests", "sha256 sha1 size")
Digests.__doc__ = "A file's SHA-256 and SHA-1 (hex) and its size, as the records name it."


def digests(data):
    """The Digests of DATA (bytes)."""
    return Digests(hashlib.sha256(data).hexdigest(), hashlib.sha1(data).hexdigest(), len(data))


# The bill of materials' name for itself: made from all else it says
# (release/packaging/sbom.py), so it changes with the zip's checksums.
NAMESPACE = re.compile(r'  "documentNamespace": "urn:uuid:[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}",?')


def record_difference(name, built, signed, changed, signature):
    """What signing may change in a record, the rule for every tool that
    compares a signed release with the first build of its commit: None
    when the record NAME (the build record .buildinfo, the bill of
    materials .spdx.json, or SHA256SUMS) of the signed release, SIGNED
    (bytes), is the first build's, BUILT, but for what signing changes;
    else the first other difference, in a few words.

    Signing changes the zip and its program, so every record naming them
    names them by other checksums, and the records that name the bill of
    materials or the build record name those by theirs. CHANGED: [(Digests
    in the first build, Digests signed)] of each such file (the zip, the
    program, the bill of materials, the build record). Each digest and each
    size ("SHA-256 SIZE " as the build record writes it) of the first
    build's is read as the signed one's; then the signed record must be
    that, line for line, but for the signature's own line, which the build
    record and SHA256SUMS gain (SIGNATURE: (its name, Digests) as the
    signed release holds it), and the bill of materials' name for itself
    (NAMESPACE), which is made from the rest. Nothing else may differ: a
    line changed, added, dropped or moved is named."""
    try:
        built_text, signed_text = built.decode("utf-8"), signed.decode("utf-8")
    except UnicodeDecodeError:
        return "it is not UTF-8 text"
    for before, after in changed:
        built_text = built_text.replace(f"{before.sha256} {before.size} ", f"{after.sha256} {after.size} ")
        built_text = built_text.replace(before.sha256, after.sha256).replace(before.sha1, after.sha1)
    # The signed record's lines by their numbers in it, to name them so.
    expected, lines = built_text.split("\n"), list(enumerate(signed_text.split("\n"), 1))
    if name.endswith(".spdx.json"):
        expected = ["(its namespace)" if NAMESPACE.fullmatch(line) else line for line in expected]
        lines = [(number, "(its namespace)" if NAMESPACE.fullmatch(line) else line) for number, line in lines]
    else:
        sig_name, sig = signature
        own = (f" {sig.sha256} {sig.size} {sig_name}" if name.endswith(".buildinfo") else
               f"{sig.sha256}  {sig_name}")
        if [line for _, line in lines].count(own) != 1:
            return f"it does not list {sig_name} once, by its checksum"
        lines = [(number, line) for number, line in lines if line != own]
    for want, (number, have) in zip(expected, lines):
        if want != have:
            return f"line {number} is {quote(have)}, not {quote(want)}"
    if len(lines) > len(expected):
        return f"it holds {len(lines) - len(expected)} line(s) more, from line {lines[len(expected)][0]}"
    if len(lines) < len(expected):
        return f"it ends at line {lines[-1][0]}, before {quote(expected[len(lines)])}"
    return None
