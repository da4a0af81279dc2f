#!/usr/bin/python3
"""verify/verify-release on small releases made here from the built program:
the good ones (unsigned; signed, with and without a pinned signer) and the
hostile ones a download can be (a member climbing out of the zip, an absolute
member, an extra DLL, a member twice, a renamed zip, a symbolic link, a signature by another
certificate of the same CA, a program with two signatures, an unsigned
program where a signed one is required, a signed-by-default copy of the tool),
every hostile zip of the readers' shared table (hostile_zips.py) and every
hostile SHA256SUMS of theirs (hostile_sums.py), the
program's certificate table grown to carry bytes after its signature, a CA
file that cannot be read, an unsigned release under a published version
with another SHA256SUMS, and --rebuild on hostile source tarballs (a link,
a name climbing out, a setuid file, a tar bomb, an extended header of 41
MiB, no release-source), in a clone tagging its commit: each refused as
not what the tag's commit makes, before anything is unpacked or built;
and without the tools it needs. Without --rebuild,
no report says "verified" or "authenticated": it says what was shown and
what was not, and names the two ways to bind the program to its source
(--rebuild itself is tested where the release is made: tools/rebuild-varied).
Each row: the release, the tool's arguments, the status it must end with
and a line its report must hold.

The tool runs with its temporary folder (TMPDIR, where it makes its
scratch folder) and its working folder inside this test's root, and the
whole root is listed, every file with its SHA-256, before and after each
run: a file that appeared, changed or went away anywhere under it, the
scratch folder's parent included, fails the row, and so does a scratch
folder left behind. The hostile members name paths inside the root
(../ climbs from the scratch folder into it; the absolute member names a
file in it), so a tool that unpacked them would be caught.

The releases' zip is the one cpack makes from the build (as release/make
does), so a member added to the Windows install and not to the tool's list
fails the good rows.
Usage: check_verify_release.py EXE VERIFY_RELEASE BUILD_DIR OBJDUMP
"""
import gzip
import hashlib
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import warnings
import zipfile

import hostile_sums
import hostile_zips
import peak_memory
from tool_rows import payload_in_certificate_table, run_row, snapshot

here = os.path.dirname(os.path.abspath(__file__))
exe, verify, build = (os.path.abspath(argument) for argument in sys.argv[1:4])
objdump = sys.argv[4]
root = tempfile.mkdtemp(prefix="check_verify_release.")
signer_subject = "/O=quickpick tests/CN=quickpick test signer"


def run(*command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, cwd=root, **options).stdout


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def make_zip(members):
    """A zip of (name, bytes) pairs, names taken as they are (zipfile's
    ZipInfo keeps a leading / and ..), as cpack and sort_archive.py write
    a release's."""
    output = io.BytesIO()
    with zipfile.ZipFile(output, "w") as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (0o100755 if name.endswith("/quickpick.exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    return output.getvalue()


def sums(files):
    return b"".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n".encode() for name, data in files.items())


# The member-twice fixture writes a name twice on purpose.
warnings.filterwarnings("ignore", "Duplicate name", UserWarning)
try:
    os.chdir(root)
    for ca, name in (("ca", "quickpick test signer"), ("other", "someone else")):
        run(os.path.join(here, "make_test_ca.sh"), ca, name)
    # A second code-signing certificate from the first CA: a signer the CA
    # vouches for that is not the pinned one.
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca/sibling.key", "-out", "ca/sibling.csr",
        "-subj", "/O=quickpick tests/CN=a sibling signer", "-config", "ca/extensions.cnf", stderr=subprocess.DEVNULL)
    run("openssl", "x509", "-req", "-in", "ca/sibling.csr", "-CA", "ca/ca.pem", "-CAkey", "ca/ca.key",
        "-CAcreateserial", "-days", "2", "-out", "ca/sibling.pem", "-extfile", "ca/extensions.cnf",
        "-extensions", "signer", stderr=subprocess.DEVNULL)
    signer_sha256 = run("openssl", "x509", "-in", "ca/signer.pem", "-noout", "-fingerprint", "-sha256",
                        text=True).split("=")[1].strip()

    # The release's zip, as cpack makes it from the build.
    run("cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", "packages")
    [zip_name] = [name for name in os.listdir("packages") if name.endswith("-win64.zip")]
    version = zip_name[len("quickpick-"):-len("-win64.zip")]
    folder = f"quickpick-{version}-win64/"
    with zipfile.ZipFile(os.path.join("packages", zip_name)) as archive:
        members = [(info.filename, archive.read(info)) for info in archive.infolist()]
    assert read(exe) == dict(members)[folder + "quickpick.exe"], "the zip's program is not the built one"

    def sign(certificate, source, target, *extra):
        run("osslsigncode", "sign", *extra, "-certs", f"{certificate}.pem", "-key", f"{certificate}.key",
            "-h", "sha256", "-n", "quickpick", "-in", source, "-out", target)
        run("osslsigncode", "extract-signature", "-pem", "-in", target, "-out", target + ".sig")
        return read(target), read(target + ".sig")

    unsigned = read(exe)
    signed, signed_sig = sign("ca/signer", exe, "signed.exe")
    other, other_sig = sign("other/signer", exe, "other.exe")
    sibling, sibling_sig = sign("ca/sibling", exe, "sibling.exe")
    nested, nested_sig = sign("ca/sibling", "signed.exe", "nested.exe", "-nest")
    # The signed program with one byte of its code changed (the middle of
    # .text, which the signature's digest covers).
    [line] = [line for line in run(objdump, "-h", "signed.exe", text=True).splitlines()
              if line.split()[1:2] == [".text"]]
    size, offset = int(line.split()[2], 16), int(line.split()[5], 16)
    changed = bytearray(signed)
    changed[offset + size // 2] ^= 1

    page = (f"quickpick-{version}.html", b"<!doctype html>\n")
    releases = {}

    def raw_members(program):
        """The zip's members as raw_zip writes them, with PROGRAM."""
        with zipfile.ZipFile(os.path.join(root, "packages", zip_name)) as archive:
            return [{"name": info.filename, "data": program if info.filename.endswith("/quickpick.exe")
                     else archive.read(info), "when": info.date_time, "mode": info.external_attr >> 16}
                    for info in archive.infolist()]

    def release(name, program=signed, sig=None, extra_members=(), zip_as=zip_name, files=(), sums_extra=b"",
                unlisted=(), raw=None, made=None, sums_bytes=None):
        """A release folder: the zip (MADE, or its program replaced, members added),
        the page, the signature when given, FILES listed too, SHA256SUMS
        with SUMS_EXTRA appended (or SUMS, its bytes, instead), then UNLISTED
        files put beside them. With RAW (a row of hostile_zips), the zip is
        the row's, planted in README.txt."""
        zipped = [(member, program if member.endswith("/quickpick.exe") else data) for member, data in members]
        if made is not None:
            pass
        elif raw is None:
            made = make_zip(zipped + list(extra_members))
        else:
            made = hostile_zips.plant(raw, raw_members(program), folder + "README.txt", folder)
        listed = {zip_as: made, page[0]: page[1]}
        if sig is not None:
            listed[f"quickpick-{version}-win64.exe.sig"] = sig
        listed.update(files)
        for file, data in listed.items():
            write(os.path.join("releases", name, file), data)
        write(os.path.join("releases", name, "SHA256SUMS"),
              sums(listed) + sums_extra if sums_bytes is None else sums_bytes(sums(listed)))
        for file, data in unlisted:
            write(os.path.join("releases", name, file), data)
        releases[name] = os.path.join(root, "releases", name)

    release("unsigned", unsigned)
    # The zip exactly as cpack and sort_archive.py make it: its layout is
    # the one the tool requires.
    release("as-made", made=read(os.path.join("packages", zip_name)))
    release("signed", signed, signed_sig)
    release("tampered", signed, signed_sig)
    write(f"releases/tampered/{page[0]}", b"<!doctype html><script>\n")
    release("changed-program", bytes(changed))
    release("wrong-signature", signed, other_sig)
    release("sibling-signed", sibling, sibling_sig)
    release("other-ca-signed", other, other_sig)
    release("nested", nested, nested_sig)
    release("unsigned-with-sig", unsigned, signed_sig)
    release("signed-without-sig", signed)
    release("climbing-member", unsigned, extra_members=[(folder + "../../../escaped.txt", b"out\n"),
                                                   ("../escaped.txt", b"out\n")])
    release("absolute-member", unsigned, extra_members=[(os.path.join(root, "absolute.txt"), b"out\n")])
    release("extra-dll", signed, signed_sig, extra_members=[(folder + "version.dll", b"MZ")])
    release("member-twice", signed, signed_sig, extra_members=[(folder + "quickpick.exe", unsigned)])
    release("renamed-zip", unsigned, zip_as=f"quickpick-{version}-windows.zip")
    release("renamed-zip-to-site", unsigned, zip_as=f"quickpick-{version}-site.zip")
    release("zip-of-another-version", unsigned, zip_as="quickpick-9.9.9-win64.zip")
    # The zip exactly as raw_zip writes it, and every row of the readers'
    # shared table of hostile zips.
    release("raw-genuine", signed, signed_sig, raw=hostile_zips.Row("genuine", ""))
    for number, row in enumerate(hostile_zips.ROWS):
        release(f"hostile-{number}", signed, signed_sig, raw=row)
    for system in (0, 5, 30):
        release(f"link-system-{system}", signed, signed_sig,
                raw=hostile_zips.Row("", "", target={"system": system, "mode": 0o120777, "data": b"quickpick.exe"}))
    release("program-mode-644", signed, signed_sig,
            made=hostile_zips.raw_zip([{**member, "mode": 0o100644} for member in raw_members(signed)]))
    # The signature and the .sig are genuine; the payload is covered by neither.
    release("payload-in-certificate-table", payload_in_certificate_table(signed), signed_sig)
    release("bytes-after-certificate-table", signed + bytes(8), signed_sig)
    # Every row of the readers' shared table of hostile SHA256SUMS.
    for number, row in enumerate(hostile_sums.ROWS):
        release(f"sums-{number}", signed, signed_sig, sums_bytes=lambda text, row=row: row.edit(text, version),
                unlisted=list(row.files.items()))
    # Source tarballs for --rebuild, each refused before anything is built.
    tarball = f"quickpick-{version}-source.tar.gz"
    prefix = f"quickpick-{version}"
    release_source = f"Version: {version}\nGit-Commit: {'0' * 40}\nSource-Date-Epoch: 1700000000\n".encode()

    def source_tarball(*members, pax=None):
        """A source tarball: its folder, release-source, then MEMBERS
        ((TarInfo fields, bytes) each)."""
        output = io.BytesIO()
        with tarfile.open(fileobj=output, mode="w:gz", format=tarfile.PAX_FORMAT if pax else tarfile.GNU_FORMAT,
                          pax_headers=pax) as archive:
            for fields, data in [({"name": prefix, "type": tarfile.DIRTYPE, "mode": 0o755}, None),
                                 ({"name": f"{prefix}/release-source"}, release_source), *members]:
                info = tarfile.TarInfo(fields.pop("name"))
                info.mode = 0o644
                for key, value in fields.items():
                    setattr(info, key, value)
                if data is not None:
                    info.size = len(data)
                archive.addfile(info, io.BytesIO(data) if data is not None else None)
        return output.getvalue()

    sources = {
        "a link": source_tarball(({"name": f"{prefix}/CMakeLists.txt", "type": tarfile.SYMTYPE,
                           "linkname": os.path.join(root, "absolute.txt")}, None)),
        "a hard link": source_tarball(({"name": f"{prefix}/CMakeLists.txt", "type": tarfile.LNKTYPE,
                                "linkname": f"{prefix}/release-source"}, None)),
        "a name climbing out": source_tarball(({"name": f"{prefix}/../escaped.txt"}, b"out\n")),
        "an absolute name": source_tarball(({"name": os.path.join(root, "absolute.txt")}, b"out\n")),
        "a setuid file": source_tarball(({"name": f"{prefix}/tool", "mode": 0o4755}, b"#!/bin/sh\n")),
        "a file twice": source_tarball(({"name": f"{prefix}/release-source"}, release_source)),
        "a file before its folder": source_tarball(({"name": f"{prefix}/release/make"}, b"#!/bin/sh\n")),
        "a file of 40 MiB": source_tarball(({"name": f"{prefix}/big"}, bytes(40 << 20))),
        "an extended header of 41 MiB": source_tarball(pax={"comment": "x" * (41 << 20)}),
        "no release-source": None,
        "not gzip": b"not a tarball\n" * 8,
    }
    # A header changed after it was written (tarfile would take it for the
    # end, and build from what came before), and bytes after the end.
    inflated = bytearray(gzip.decompress(source_tarball(({"name": f"{prefix}/CMakeLists.txt"}, b"project(x)\n"))))
    inflated[inflated.index(b"CMakeLists.txt")] ^= 0x20  # its name: cMakeLists.txt
    sources["a header that fails its checksum"] = gzip.compress(bytes(inflated), mtime=0)
    sources["bytes after the end"] = gzip.compress(gzip.decompress(source_tarball()) + b"hidden\n", mtime=0)
    release_source = f"Version: 9.9.9\nGit-Commit: {'0' * 40}\nSource-Date-Epoch: 1700000000\n".encode()
    sources["another version's"] = source_tarball()
    output = io.BytesIO()
    with tarfile.open(fileobj=output, mode="w:gz", format=tarfile.GNU_FORMAT) as archive:
        info = tarfile.TarInfo(prefix)
        info.type, info.mode = tarfile.DIRTYPE, 0o755
        archive.addfile(info)
    sources["no release-source"] = output.getvalue()
    for label, data in sources.items():
        release(f"source: {label}", unsigned, files={tarball: data})
    release("symbolic-link", unsigned)
    os.remove(f"releases/symbolic-link/{page[0]}")
    os.symlink("/dev/zero", f"releases/symbolic-link/{page[0]}")

    # The tool as it will be from its first signed release on: signed by
    # default, by the pinned subject; and before it (a later first one).
    source = read(verify).decode()
    # A later first one with the unsigned release in the table of those
    # published before it.
    published = hashlib.sha256(read("releases/unsigned/SHA256SUMS")).hexdigest()
    for name, first, table in (("signed-from-this-version", version, None),
                               ("signed-from-a-later-version", "99.0.0", None),
                               ("signed-from-a-later-version-published", "99.0.0", {version: published}),
                               ("signed-from-a-later-version-another-published", "99.0.0", {version: "0" * 64})):
        text = source.replace("FIRST_SIGNED_VERSION = None", f'FIRST_SIGNED_VERSION = "{first}"')
        text = text.replace("SIGNER = None", f'SIGNER = "{signer_subject}"')
        if table is not None:
            text = text.replace("UNSIGNED_RELEASES = {}", f"UNSIGNED_RELEASES = {table!r}")
            assert repr(table) in text, "the tool's table of unsigned releases is not where the test looks"
        assert text.count(first) and text != source, "the tool's default switch is not where the test looks"
        write(f"verify/{name}", text.encode())
        os.chmod(f"verify/{name}", 0o755)
    # The tool where none of the tools --rebuild needs is installed.
    os.mkdir("empty-path")
    text = source.replace('PATH = "/usr/sbin:/usr/bin:/sbin:/bin"', f'PATH = "{os.path.join(root, "empty-path")}"')
    assert text != source, "the tool's PATH is not where the test looks"
    write("verify/without-the-build-tools", text.encode())
    os.chmod("verify/without-the-build-tools", 0o755)
    # A clone of the tool's own (--shared, no tags) holding the tool under
    # test, with the annotated tag vVERSION on its commit, as RELEASING.md
    # tags: the source tarballs reach the comparison with what it makes.
    tagged = os.path.join(root, "tagged-clone")
    run("git", "clone", "-q", "--shared", "--no-tags", os.path.dirname(os.path.dirname(verify)), tagged)
    run("git", "-C", tagged, "tag", "-a", f"v{version}", "-m", f"quickpick {version}",
        env=dict(os.environ, GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t"))
    for module in ("verify-release", "strict_zip.py", "authenticode.py"):
        shutil.copy(os.path.join(os.path.dirname(verify), module), os.path.join(tagged, "verify", module))
    os.symlink(os.path.join(tagged, "verify", "verify-release"), "verify/in-a-tagged-clone")
    # The copies read the zip with the modules beside the tool.
    for module in os.listdir(os.path.dirname(verify)):
        if module.endswith(".py"):
            shutil.copy(os.path.join(os.path.dirname(verify), module), os.path.join("verify", module))

    ca = ["--ca", os.path.join(root, "ca/ca.pem")]
    ca_other = ["--ca", os.path.join(root, "other/ca.pem")]
    sig_name = f"quickpick-{version}-win64.exe.sig"
    cases = [
        # release, tool (None: the one given), arguments, status, a line of the report
        ("unsigned", None, ca, 0, f"UNSIGNED: quickpick.exe in {zip_name} carries no signature"),
        ("unsigned", None, ca, 0, "UNSIGNED and unproved: "),
        ("unsigned", None, ca, 0, "not shown: that " + zip_name + " is built from quickpick's source. Two ways show "
         "it:"),
        ("unsigned", None, ca, 0, f"verify/verify-release --rebuild FOLDER, in a clone of quickpick with the tag "
         f"v{version}: every file made again from the tag, byte for byte"),
        ("unsigned", None, ca, 0, f"gh attestation verify {zip_name} --repo OWNER/REPO --cert-identity "
         f"https://github.com/OWNER/REPO/.github/workflows/release.yml@refs/tags/v{version} --source-ref refs/tags/v{version}"),
        ("as-made", None, ca, 0, "UNSIGNED and unproved: "),
        ("signed", None, ca, 0, f"by {signer_subject} (issued by /CN=quickpick test signer's CA)"),
        ("signed", None, ca, 0, f"{sig_name}: the signature the program carries"),
        ("signed", None, ca, 0, f"shown: quickpick.exe is signed by {signer_subject}. That shows who signed it, "
         "not which program it is"),
        ("signed", None, ca, 0, "signed, not bound to its source: "),
        ("signed", None, ca + ["--require-signed", "--signer", signer_subject], 0, "signer: the pinned one"),
        # A signature with no time stamp passes, and the report says it has none.
        ("signed", None, ca + ["--require-signed"], 0, f"by {signer_subject} (issued by /CN=quickpick test signer's "
         "CA), with no time stamp"),
        ("signed", None, ca + ["--signer", signer_sha256], 0, "signer: the pinned one"),
        ("signed", None, ca + ["--signer", signer_sha256.replace(":", "").lower()], 0, "signer: the pinned one"),
        ("signed", None, ["--ca", os.path.join(root, "absent.pem")], 1, "absent.pem cannot be read (No such file"),
        ("payload-in-certificate-table", None, ca + ["--signer", signer_subject], 1,
         "bytes after its 1574-byte signature"),
        ("bytes-after-certificate-table", None, ca + ["--signer", signer_subject], 1,
         "its certificate table (1584 bytes at"),
        ("program-mode-644", None, ca, 1, "mode 100644, not 100755 as a release does"),
        *[(f"sums-{number}", None, ca, 1, row.refusal) for number, row in enumerate(hostile_sums.ROWS)],
        ("signed", None, ca_other, 1, "its signer's chain does not lead to a CA"),
        ("tampered", None, ca, 1, f"{page[0]}: its SHA-256 is not the one SHA256SUMS gives"),
        ("changed-program", None, ca, 1, "the signature is not this program's"),
        ("wrong-signature", None, ca, 1, f"{sig_name} is not the signature the program in {zip_name} carries"),
        ("sibling-signed", None, ca, 0, "by /O=quickpick tests/CN=a sibling signer"),
        ("sibling-signed", None, ca + ["--signer", signer_subject], 1, f"not by the pinned signer {signer_subject}"),
        ("sibling-signed", None, ca + ["--signer", signer_sha256], 1, "not by the pinned signer"),
        ("other-ca-signed", None, ca_other + ["--signer", signer_subject], 1, "not by the pinned signer"),
        ("nested", None, ca, 1, "carries 2 signatures; a release's carries one"),
        ("unsigned", None, ca + ["--require-signed"], 1, "is not signed, and a signed program is required"),
        ("unsigned", None, ca + ["--signer", signer_subject], 1, "is not signed, and a signed program is required"),
        ("unsigned-with-sig", None, ca, 1, f"{sig_name} is here, but the program in {zip_name} is not signed"),
        ("signed-without-sig", None, ca, 1, f"its detached signature {sig_name} is not here"),
        ("climbing-member", None, ca, 1, "which climbs out of its folder"),
        ("absolute-member", None, ca, 1, "an absolute name"),
        ("extra-dll", None, ca, 1, f"holds '{folder}version.dll', which a release's zip does not"),
        ("member-twice", None, ca, 1, f"'{folder}quickpick.exe' is listed twice"),
        ("renamed-zip", None, ca, 1, "which is not a name a release of quickpick has"),
        ("renamed-zip-to-site", None, ca, 1, f"SHA256SUMS lists no {zip_name}"),
        ("zip-of-another-version", None, ca, 1, "SHA256SUMS lists files of more than one version"),
        ("symbolic-link", None, ca, 1, f"{page[0]} cannot be opened as a plain file"),
        ("signed", "signed-from-this-version", ca, 0, "signer: the pinned one"),
        ("unsigned", "signed-from-this-version", ca, 1, "is not signed, and a signed program is required"),
        ("unsigned", "signed-from-this-version", ca, 1, f"release {version}, signed by default"),
        ("sibling-signed", "signed-from-this-version", ca, 1, "not by the pinned signer"),
        # An unsigned release named as one before the first signed one is
        # anyone's, unless it is one of those published.
        ("unsigned", "signed-from-a-later-version", ca, 1, "this SHA256SUMS is not one of a release published "
         "before signing began (99.0.0)"),
        ("unsigned", "signed-from-a-later-version-published", ca, 0, "UNSIGNED: "),
        ("unsigned", "signed-from-a-later-version-published", ca, 0, "UNSIGNED and unproved: "),
        # Published, but with another SHA256SUMS: anyone's zip under that version.
        ("unsigned", "signed-from-a-later-version-another-published", ca, 1, "this SHA256SUMS is not one of a "
         "release published before signing began (99.0.0)"),
        ("unsigned", "without-the-build-tools", ca + ["--rebuild"], 3, "NOT checked: --rebuild needs git (Debian's "
         "package git), which is not installed: on Debian 12, tools/install-packages release"),
        ("unsigned", None, ca + ["--rebuild"], 1, f"SHA256SUMS lists no {tarball}, the source to rebuild"),
        *[(f"source: {label}", "in-a-tagged-clone", ca + ["--rebuild"], 1,
           f"{tarball} is not the source tarball the tag v{version}'s commit") for label in sources],
    ]
    strict = ca + ["--require-signed", "--signer", signer_subject]
    cases += [
        # release, tool, arguments, status, a line of the report: the zip's layout
        ("raw-genuine", None, strict, 0, "signed, not bound to its source: "),
        *[(f"hostile-{number}", None, strict, 1, row.refusal_of("verify"))
          for number, row in enumerate(hostile_zips.ROWS)],
        *[(f"link-system-{system}", None, strict, 1, f"is not a plain file made on Unix (system {system}, mode 120777)")
          for system in (0, 5, 30)],
    ]
    labels = {f"hostile-{number}": row.name for number, row in enumerate(hostile_zips.ROWS)}
    labels.update({f"sums-{number}": f"SHA256SUMS: {row.name}" for number, row in enumerate(hostile_sums.ROWS)})

    temporary = os.path.join(root, "tmp")  # the parent of the tool's scratch folder
    working = os.path.join(root, "cwd")
    os.mkdir(temporary)
    os.mkdir(working)
    environment = dict(os.environ, TMPDIR=temporary)
    failures = 0
    for name, tool, arguments, expected, line in cases:
        command = [os.path.join(root, "verify", tool) if tool else verify, *arguments, releases[name]]
        label = f"{labels.get(name, name)}{' (' + tool + ')' if tool else ''} {' '.join(arguments[2:])}".rstrip()
        # A report that passes without --rebuild never calls the program
        # verified or authenticated.
        absent = ("verified", "authenticated") if expected == 0 and "--rebuild" not in arguments else ()
        if not run_row(label, command, expected, line, root, absent=absent, cwd=working, env=environment):
            failures += 1
    # Its worst cases for memory, each peak under the figure at the tool's
    # head: the zip at its cap, its program as large as the cap lets it be
    # and signed, with another file at its cap (hashed as it is read); the
    # bomb of the zips' table, a member inflating far past its size; and
    # with --rebuild, a source tarball at its cap holding a file at the cap
    # of the unpacked source, named as one of the commit's, and the commit
    # this clone is at, so that the two trees are compared.
    large = read(exe) + random.Random(1).randbytes((4 << 20) - (160 << 10) - len(read(exe)))
    write(os.path.join(root, "large.exe"), large)
    large_signed, large_sig = sign("ca/signer", "large.exe", "large-signed.exe")
    release("at the caps", large_signed, large_sig, files={f"quickpick_{version}_amd64.deb": bytes(256 << 20)})
    clone = os.path.dirname(os.path.dirname(os.path.realpath(verify)))
    head = subprocess.run(["git", "-C", clone, "log", "-1", "--format=%H %ct"], stdout=subprocess.PIPE, text=True)
    commit, epoch = head.stdout.split() if head.returncode == 0 else ("0" * 40, "1700000000")
    release_source = f"Version: {version}\nGit-Commit: {commit}\nSource-Date-Epoch: {epoch}\n".encode()
    # The first of the commit's files in name order, with its folders, so
    # that it is the first the comparison of the two trees reads.
    listed = subprocess.run(["git", "-C", clone, "ls-tree", "-r", "--name-only", commit], stdout=subprocess.PIPE,
                            text=True).stdout.split()
    first = min(listed + ["release-source"])
    noise = random.Random(2).randbytes((16 << 20) - (512 << 10))
    release("a source tarball at its caps", unsigned, files={tarball: source_tarball(
        *[({"name": f"{prefix}/{'/'.join(first.split('/')[:depth])}", "type": tarfile.DIRTYPE, "mode": 0o755}, None)
          for depth in range(1, first.count("/") + 1)],
        ({"name": f"{prefix}/{first}"}, noise + bytes((32 << 20) - (64 << 10) - len(noise))))})
    assert len(read(os.path.join(releases["a source tarball at its caps"], tarball))) <= 16 << 20
    [bomb] = [number for number, row in enumerate(hostile_zips.ROWS) if row.name == "a member inflating past its size"]
    for name, arguments, expected in (("at the caps", ca + ["--signer", signer_subject], 0),
                                      (f"hostile-{bomb}", strict, 1),
                                      ("a source tarball at its caps", ca + ["--rebuild"],
                                       1 if head.returncode == 0 else 3)):
        if not peak_memory.row(f"memory: {labels.get(name, name)}", verify, [verify, *arguments, releases[name]],
                               expected, cwd=working, env=environment):
            failures += 1
    print(f"the root listed before and after each run: {len(snapshot(root))} paths, none changed by the tool"
          if not failures else f"{failures} of {len(cases)} rows failed")
    sys.exit(1 if failures else 0)
finally:
    shutil.rmtree(root)
