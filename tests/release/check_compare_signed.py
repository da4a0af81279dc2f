#!/usr/bin/python3
"""release/compare-signed on a small release made here from the build's zip
(cpack, as release/make makes it) and the same release signed with a
throwaway CA: the pair as the release workflow makes it passes, signing off
passes, and each change signing does not make is refused: the page
changed, the bill of materials or the build record changed where signing
does not change them (each made again after signing, as release/make makes
them, then edited: a licence, a package's version, a line more, the
signature's line dropped or the first build's record kept), a file
added or missing, a zip member changed or added (a DLL, a name climbing out
of the folder), another program signed, a signature beside an unsigned
program, a SHA256SUMS that does not list its folder; and the signed zip
rewritten with the same names and contents but another structure: a second
name in a Unicode Path field (in both headers, or the local one alone), a
mode or a system changed, a truncated program; every hostile zip of the
readers' shared table (hostile_zips.py), planted in the signed program's
member; the signed program's certificate table grown to carry bytes after
its signature; a SHA256SUMS of a mebibyte, and every hostile SHA256SUMS of
the readers' shared table (hostile_sums.py) in either folder. The tool
writes nothing: the
test's root is listed, every file with its SHA-256, before and after each
run.
Usage: check_compare_signed.py EXE COMPARE_SIGNED BUILD_DIR OBJDUMP
"""
import hashlib
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

import hostile_sums
import hostile_zips
import peak_memory
from tool_rows import extra_field, payload_in_certificate_table, raw_zip, run_row

here = os.path.dirname(os.path.abspath(__file__))
exe, compare, build = (os.path.abspath(argument) for argument in sys.argv[1:4])
objdump = sys.argv[4]
root = tempfile.mkdtemp(prefix="check_compare_signed.")


def run(*command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, cwd=root, **options).stdout


def read(path):
    with open(path, "rb") as file:
        return file.read()


def rezip(data, replace=None, add=()):
    """The zip DATA again, member for member (name, time, mode), members
    named in REPLACE given other bytes and ADD appended."""
    output = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(output, "w") as target:
        for info in source.infolist():
            target.writestr(info, (replace or {}).get(info.filename, source.read(info)), zipfile.ZIP_DEFLATED, 9)
        for name, member in add:
            info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
            info.create_system, info.external_attr = 3, 0o100644 << 16
            target.writestr(info, member, zipfile.ZIP_DEFLATED, 9)
    return output.getvalue()


try:
    os.chdir(root)
    run(os.path.join(here, "make_test_ca.sh"), "ca")
    run("cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", "packages")
    [zip_name] = [name for name in os.listdir(os.path.join(root, "packages")) if name.endswith("-win64.zip")]
    version = zip_name[len("quickpick-"):-len("-win64.zip")]
    program = f"quickpick-{version}-win64/quickpick.exe"
    built_zip = read(os.path.join(root, "packages", zip_name))

    def sign(source, target):
        run("osslsigncode", "sign", "-certs", "ca/signer.pem", "-key", "ca/signer.key", "-h", "sha256",
            "-n", "quickpick", "-in", source, "-out", target)
        run("osslsigncode", "extract-signature", "-pem", "-in", target, "-out", target + ".sig")
        return read(target), read(target + ".sig")

    signed, signature = sign(exe, "signed.exe")
    # Another program: the built one with a byte of its code changed, signed.
    [line] = [line for line in run(objdump, "-h", exe, text=True).splitlines() if line.split()[1:2] == [".text"]]
    changed = bytearray(read(exe))
    changed[int(line.split()[5], 16) + int(line.split()[2], 16) // 2] ^= 1
    with open(os.path.join(root, "changed.exe"), "wb") as file:
        file.write(changed)
    other_signed, _ = sign("changed.exe", "other.exe")

    sig_name = f"quickpick-{version}-win64.exe.sig"
    sbom_name, buildinfo_name = f"quickpick-{version}.spdx.json", f"quickpick-{version}.buildinfo"

    def with_records(files, sbom_edit=None, buildinfo_edit=None):
        """FILES with the bill of materials and the build record release/make
        writes of them, in their shapes (release/packaging/sbom.py's, with
        each download by its checksums and a namespace made from the rest;
        buildinfo.py's, with each file by its SHA-256 and size), each
        edited by its EDIT (a function of the text) when given."""
        packages = [{"SPDXID": f"SPDXRef-Package-{name}", "packageFileName": name,
                     "checksums": [{"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()},
                                   {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}],
                     "licenseConcluded": "MIT"}
                    for name, data in sorted(files.items()) if not name.endswith(".sig")]
        document = {"spdxVersion": "SPDX-2.3", "name": f"quickpick-{version}", "packages": packages}
        made = hashlib.sha256(json.dumps(document, sort_keys=True).encode()).hexdigest()
        document["documentNamespace"] = f"urn:uuid:{made[:8]}-{made[8:12]}-{made[12:16]}-{made[16:20]}-{made[20:32]}"
        sbom = json.dumps(document, indent=2) + "\n"
        files = {**files, sbom_name: (sbom_edit or str)(sbom).encode()}
        buildinfo = "".join(["Format: 1.0\nSource: quickpick\nChecksums-Sha256:\n"]
                            + [f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}\n"
                               for name, data in sorted(files.items())]
                            + ["Installed-Build-Depends:\n g++-mingw-w64-x86-64-posix (= 12.2.0-14+25.2)\n"
                               "Git-Commit: " + "0" * 40 + "\n"])
        return {**files, buildinfo_name: (buildinfo_edit or str)(buildinfo).encode()}

    unsigned_files = {zip_name: built_zip, f"quickpick-{version}.html": b"<!doctype html>\n",
                      f"quickpick_{version}_amd64.deb": b"!<arch>\n"}
    build_files = with_records(unsigned_files)
    signed_downloads = {**unsigned_files, zip_name: rezip(built_zip, {program: signed}), sig_name: signature}
    signed_files = with_records(signed_downloads)

    def folder(name, files, sums=None, mark=True, sums_row=None):
        """A release folder of FILES with SHA256SUMS listing SUMS (FILES
        when None) as sha256sum writes it, in name order, edited by the
        hostile_sums row SUMS_ROW, with that row's files beside it."""
        path = os.path.join(root, name)
        os.mkdir(path)
        for file, data in {**files, **(sums_row.files if sums_row else {})}.items():
            with open(os.path.join(path, file), "wb") as out:
                out.write(data)
        listed = sums if sums is not None else files
        text = "".join(f"{hashlib.sha256(data).hexdigest()}  {file}\n" for file, data in sorted(listed.items()))
        with open(os.path.join(path, "SHA256SUMS"), "wb") as out:
            out.write(sums_row.edit(text.encode(), version) if sums_row else text.encode())
        if mark:
            open(os.path.join(path, ".quickpick-release"), "w").close()
        return path

    def planted(member_name, **fields):
        """The signed zip written by raw_zip, member for member (name, time,
        contents), FIELDS given to MEMBER_NAME (its name without folder)."""
        with zipfile.ZipFile(io.BytesIO(built_zip)) as source:
            members = []
            for info in source.infolist():
                data = signed if info.filename == program else source.read(info)
                member = {"name": info.filename, "data": data, "when": info.date_time,
                          "mode": info.external_attr >> 16}
                if info.filename.endswith("/" + member_name):
                    member.update({key: value(info.filename) if callable(value) else value
                                   for key, value in fields.items()})
                members.append(member)
        return with_records({**signed_downloads, zip_name: raw_zip(members)})

    def hostile(row):
        """The signed zip as ROW of the shared table makes it, planted in
        the program's member."""
        with zipfile.ZipFile(io.BytesIO(built_zip)) as source:
            members = [{"name": info.filename, "data": signed if info.filename == program else source.read(info),
                        "when": info.date_time, "mode": info.external_attr >> 16} for info in source.infolist()]
        return with_records({**signed_downloads,
                             zip_name: hostile_zips.plant(row, members, program, program.split("/")[0] + "/")})

    padded = payload_in_certificate_table(signed)
    readme = program.replace("quickpick.exe", "README.txt")
    dll = program.replace("quickpick.exe", "version.dll")
    html = f"quickpick-{version}.html"

    # The build job's folder comes as the workflow's artifact, without the mark.
    build_dir = folder("build", build_files, mark=False)
    def signed_with(files):
        """The signed release with FILES changed, its records made of them."""
        return with_records({**signed_downloads, **files})

    cases = [
        # name, the signed folder's files, its SHA256SUMS (None: as they are), status, a line of the report
        ("signed", signed_files, None, 0, "the same release, but for what signing changes"),
        ("signed", signed_files, None, 0, f"signed: {sbom_name}: the same but for the signed zip's checksums"),
        ("signed", signed_files, None, 0, f"signed: {buildinfo_name}: the same but for the signed zip's checksums"),
        ("signing off", build_files, None, 0, "the same release, but for what signing changes"),
        ("a page changed", signed_with({html: b"<!doctype html><script>\n"}), None, 1, f"DIFFERS: {html} differs"),
        # The records, made again after signing, changed where signing does not.
        ("the bill of materials changed", with_records(
            signed_downloads, sbom_edit=lambda text: text.replace('"MIT"', '"MIT OR GPL-3.0-only"', 1)), None, 1,
         f"DIFFERS: {sbom_name}: line 18 is '      \"licenseConcluded\": \"MIT OR GPL"),
        ("the bill of materials naming the unsigned zip",
         {**signed_files, sbom_name: build_files[sbom_name]}, None, 1,
         f"DIFFERS: {sbom_name}: line 11 is '          \"checksumValue\": \"{hashlib.sha1(built_zip).hexdigest()[:8]}"),
        ("the bill of materials' namespace not a UUID", with_records(
            signed_downloads, sbom_edit=lambda text: text.replace('"urn:uuid:', '"https://example.com/', 1)), None, 1,
         f"DIFFERS: {sbom_name}: line 51 is '  \"documentNamespace\": \"https://"),
        ("the bill of materials listing the signature", with_records(
            signed_downloads, sbom_edit=lambda text: text.replace(
                '"packages": [', '"packages": [\n    {"packageFileName": "' + sig_name + '"},', 1)), None, 1,
         f"DIFFERS: {sbom_name}: "),
        ("the build record changed", with_records(
            signed_downloads, buildinfo_edit=lambda text: text.replace("(= 12.2.0-14+25.2)", "(= 12.2.0-14+25.3)")),
         None, 1, f"DIFFERS: {buildinfo_name}: line "),
        ("the build record with a line more", with_records(
            signed_downloads, buildinfo_edit=lambda text: text + "Build-Path: /tmp/x\n"), None, 1,
         f"DIFFERS: {buildinfo_name}: line 12 is 'Build-Path: /tmp/x'"),
        ("the build record with a blank line more", with_records(
            signed_downloads, buildinfo_edit=lambda text: text + "\n"), None, 1,
         f"DIFFERS: {buildinfo_name}: it holds 1 line(s) more, from line 13"),
        ("the bill of materials cut short", with_records(signed_downloads, sbom_edit=lambda text: text[:-1]),
         None, 1, f"DIFFERS: {sbom_name}: it ends at line 52, before ''"),
        ("the build record without the signature's line", with_records(
            signed_downloads, buildinfo_edit=lambda text: "".join(
                line for line in text.splitlines(True) if not line.endswith(sig_name + "\n"))), None, 1,
         f"DIFFERS: {buildinfo_name}: it does not list {sig_name} once"),
        ("the build record of the first build", {**signed_files, buildinfo_name: build_files[buildinfo_name]}, None, 1,
         f"DIFFERS: {buildinfo_name}: it does not list {sig_name} once"),
        ("a file added", signed_with({f"quickpick-{version}-site.zip": b"PK"}), None, 1,
         f"DIFFERS: quickpick-{version}-site.zip is in "),
        ("a file missing", with_records({k: v for k, v in signed_downloads.items() if not k.endswith(".deb")}), None, 1,
         f"DIFFERS: quickpick_{version}_amd64.deb is in {build_dir} alone"),
        ("a zip member changed",
         signed_with({zip_name: rezip(built_zip, {program: signed, readme: b"changed\r\n"})}), None, 1,
         "README.txt differs"),
        ("a DLL added to the zip", signed_with({zip_name: rezip(built_zip, {program: signed}, [(dll, b"MZ")])}),
         None, 1, "DIFFERS: " + zip_name + ": the signed zip holds"),
        ("a member climbing out of the zip",
         signed_with({zip_name: rezip(built_zip, {program: signed}, [("../../escaped.txt", b"out")])}), None, 1,
         "DIFFERS: " + zip_name + ": the signed zip holds"),
        ("another program signed", signed_with({zip_name: rezip(built_zip, {program: other_signed})}), None, 1,
         "without its signature, not the build's program"),
        ("a signature beside an unsigned program", with_records({**unsigned_files, sig_name: signature}), None, 1,
         "it carries no signature"),
        ("SHA256SUMS not the folder's", signed_files, build_files, 1,
         f"'{sig_name}' is here but not in SHA256SUMS"),
        # The same names, times and contents in another structure.
        ("the signed zip rewritten as it was", planted("README.txt"), None, 0,
         "the same release, but for what signing changes"),
        ("a second name in a Unicode Path field", planted("README.txt", extra=extra_field(0x7075, dll)), None, 1,
         "carries an extra field in its directory entry (0x7075"),
        ("a second name in the local header alone",
         planted("README.txt", local_extra=extra_field(0x7075, dll)(readme)), None, 1,
         "carries an extra field in its local header (0x7075"),
        ("a mode changed", planted("README.txt", mode=0o100755), None, 1,
         "README.txt: its headers differ"),
        ("a link made on another system", planted("README.txt", system=16, mode=0o120777), None, 1,
         "is not a plain file made on Unix (system 16, mode 120777)"),
        # Cut in its optional header, before the data directories.
        ("a truncated program",
         planted("quickpick.exe", data=signed[:struct.unpack_from("<I", signed, 0x3C)[0] + 24 + 100]), None, 1,
         "the signed quickpick.exe: its headers run past its end"),
        ("a payload after the signature, in its certificate table",
         signed_with({zip_name: rezip(built_zip, {program: bytes(padded)})}), None, 1,
         "bytes after its 1574-byte signature"),
        ("bytes after the certificate table", signed_with({zip_name: rezip(built_zip, {program: signed + bytes(8)})}),
         None, 1, "its certificate table (1584 bytes at"),
        ("a SHA256SUMS of a mebibyte", signed_files,
         {**{f"quickpick-{number:07}.txt": b"" for number in range(1 << 14)}, **signed_files}, 1,
         "which is not a name a release of quickpick has"),
        *[(row.name, hostile(row), None, 1, row.refusal_of("compare")) for row in hostile_zips.ROWS],
    ]
    # Every row of the readers' shared table of hostile SHA256SUMS, in the
    # signed folder and in the build's.
    sums_rows = [(f"SHA256SUMS in the {which} folder: {row.name}", which, row) for row in hostile_sums.ROWS
                 for which in ("signed", "build")]
    failures = 0
    for number, (name, files, sums, expected, line) in enumerate(cases):
        signed_dir = folder(f"signed.{number}", files, sums)
        if not run_row(name, [compare, build_dir, signed_dir], expected, line, root, cwd=root):
            failures += 1
    # Its worst cases for memory: every Windows zip at its cap, with its
    # program as large as the cap lets it be (the build's with incompressible
    # bytes after its code, then signed), a pair the same but for the
    # signature; and 120 files of 4 MiB named as Windows zips beside them,
    # which SHA256SUMS does not list; and the bomb of the zips' table, a
    # member inflating far past its size. Each peak under the figure at the
    # tool's head.
    large = bytearray(read(exe) + random.Random(1).randbytes((4 << 20) - (160 << 10) - len(read(exe))))
    # Its header's checksum made again over the bytes added, as a linker
    # would write it (osslsigncode writes it so when it signs).
    checksum_at = struct.unpack_from("<I", large, 0x3C)[0] + 24 + 64
    struct.pack_into("<I", large, checksum_at, 0)
    words = sum(struct.unpack(f"<{len(large) // 2}H", large))
    while words >> 16:
        words = (words & 0xFFFF) + (words >> 16)
    struct.pack_into("<I", large, checksum_at, words + len(large))
    with open(os.path.join(root, "large.exe"), "wb") as file:
        file.write(large)
    large_signed, large_signature = sign("large.exe", "large-signed.exe")
    large_built = with_records({**unsigned_files, zip_name: rezip(built_zip, {program: large})})
    large_pair = with_records({**signed_downloads, zip_name: rezip(built_zip, {program: large_signed}),
                               sig_name: large_signature})
    assert len(large_pair[zip_name]) <= 4 << 20 and len(large_signed) <= 4 << 20, "the large zip is past the cap"
    [bomb] = [row for row in hostile_zips.ROWS if row.name == "a member inflating past its size"]
    large_dir = folder("large.build", large_built, mark=False)

    def strays():
        """The signed release with 120 files of 4 MiB beside it, each named
        as a Windows zip, made one at a time."""
        path = folder("strays", signed_files)
        for number in range(120):
            with open(os.path.join(path, f"x{number}-win64.zip"), "wb") as out:
                out.write(random.Random(number).randbytes(4 << 20))
        return path

    for name, pair, expected in (
            ("the zips and their programs at the caps", [large_dir, folder("large.signed", large_pair)], 0),
            ("120 Windows zips of 4 MiB more", [build_dir, strays()], 1),
            ("a member inflating 256 MiB past its size", [build_dir, folder("bomb", hostile(bomb))], 1)):
        if not peak_memory.row(f"memory: {name}", compare, [compare, *pair], expected, cwd=root):
            failures += 1
    shutil.rmtree(os.path.join(root, "strays"))

    signed_dir = folder("signed", signed_files)
    for number, (name, which, row) in enumerate(sums_rows):
        hostile_dir = folder(f"sums.{number}", signed_files if which == "signed" else build_files, sums_row=row)
        pair = [build_dir, hostile_dir] if which == "signed" else [hostile_dir, signed_dir]
        if not run_row(name, [compare, *pair], 1, row.refusal, root, cwd=root):
            failures += 1
    sys.exit(1 if failures else 0)
finally:
    shutil.rmtree(root)
