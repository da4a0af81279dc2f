"""The hostile SHA256SUMS every reader of a release's folder must refuse,
one table for the tools that read one (verify/verify-release on the
download, release/compare-signed on each of the two folders it compares),
which all read it by verify/release_files.py: a reader that kept a copy of
its own, weaker, fails here by the row it lets through. A reader's test
makes its genuine folder, then gives each row SHA256SUMS as it would be
written (sha256sum's bytes) and the release's version, and writes what the
row's edit returns, with the row's files put beside it unlisted.
"""
import hashlib


class Row:
    """NAME; EDIT: a function of (SHA256SUMS's bytes, the version) giving
    the bytes to write instead; FILES: {name: bytes} put in the folder
    besides, unlisted; REFUSAL: the words every reader's refusal holds."""

    def __init__(self, name, refusal, edit=None, files=None):
        self.name, self.refusal = name, refusal
        self.edit, self.files = edit or (lambda text, version: text), files or {}


def listed(name, data=b"x"):
    """A line of SHA256SUMS listing NAME with DATA's digest."""
    return f"{hashlib.sha256(data).hexdigest()}  {name}\n".encode()


ROWS = [
    Row("a name listed twice", "twice", lambda text, version: text + text.splitlines(True)[-1]),
    Row("a name no release has", "which is not a name a release of quickpick has",
        lambda text, version: text + listed(f"quickpick-{version}-extra.zip")),
    Row("a name with a slash", "a name with '/', '\\', '..' or a leading dot",
        lambda text, version: text + listed(f"sub/quickpick-{version}.html")),
    Row("a name with a backslash", "a name with '/', '\\', '..' or a leading dot",
        lambda text, version: text + listed(f"sub\\quickpick-{version}.html")),
    Row("a name climbing out", "SHA256SUMS names '../outside'", lambda text, version: text + listed("../outside")),
    Row("a name with '..'", "a name with '/', '\\', '..' or a leading dot",
        lambda text, version: text + listed(f"quickpick-{version}..html")),
    Row("a dotfile's name", "SHA256SUMS names '.hidden'", lambda text, version: text + listed(".hidden")),
    Row("a control character in a name", "with a control character",
        lambda text, version: text + listed(f"quickpick-{version}.html\x1b")),
    Row("line ends of CR LF", "with a control character", lambda text, version: text.replace(b"\n", b"\r\n")),
    Row("a byte order mark", "SHA256SUMS line 1 holds bytes that are not ASCII",
        lambda text, version: b"\xef\xbb\xbf" + text),
    Row("a tab for the spaces", "SHA256SUMS line 1 is not a digest and a name",
        lambda text, version: text.replace(b"  ", b"\t", 1)),
    Row("an upper-case digest", "SHA256SUMS line 1 is not a digest and a name",
        lambda text, version: text[:64].upper() + text[64:]),
    Row("a digest cut short", "SHA256SUMS line 1 is not a digest and a name", lambda text, version: text[1:]),
    Row("a name alone", "is not a digest and a name", lambda text, version: text + b"quickpick.exe\n"),
    Row("a line too long", "SHA256SUMS line 1 is longer than 256 bytes", lambda text, version: b"0" * 4096 + text),
    Row("no line end at the end", "SHA256SUMS does not end with a line end", lambda text, version: text[:-1]),
    Row("empty", "SHA256SUMS lists nothing", lambda text, version: b""),
    Row("files of two versions", "SHA256SUMS lists files of more than one version",
        lambda text, version: text + listed("quickpick-9.9.9.html")),
    Row("a digest that is not the file's", "its SHA-256 is not the one SHA256SUMS gives",
        lambda text, version: (b"0" if text[:1] != b"0" else b"1") + text[1:]),
    Row("a listed file missing", "is in SHA256SUMS but not here",
        lambda text, version: text + listed(f"quickpick_{version}_arm64.deb")),
    Row("a file it does not list", "'quickpick-extra.zip' is here but not in SHA256SUMS",
        files={"quickpick-extra.zip": b"PK"}),
    Row("a dotfile it does not list", "'.hidden' is here but not in SHA256SUMS", files={".hidden": b""}),
]
