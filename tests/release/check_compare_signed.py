#!/usr/bin/python3
"""release/compare-signed on a small release made here from the build's zip
(cpack, as release/make makes it) and the same release signed with a
throwaway CA: the pair as the release workflow makes it passes, signing off
passes, and each change signing does not make is refused: a file changed,
added or missing, a zip member changed or added (a DLL, a name climbing out
of the folder), another program signed, a signature beside an unsigned
program, a SHA256SUMS that does not list its folder; and the signed zip
rewritten with the same names and contents but another structure: a second
name in a Unicode Path field (in both headers, or the local one alone), a
mode or a system changed, a truncated program; every hostile zip of the
readers' shared table (hostile_zips.py), planted in the signed program's
member; the signed program's certificate table grown to carry bytes after
its signature; a SHA256SUMS of a mebibyte. The tool writes nothing: the
test's root is listed, every file with its SHA-256, before and after each
run.
Usage: check_compare_signed.py EXE COMPARE_SIGNED BUILD_DIR OBJDUMP
"""
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

import hostile_zips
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
    build_files = {
        zip_name: built_zip,
        f"quickpick-{version}.html": b"<!doctype html>\n",
        f"quickpick_{version}_amd64.deb": b"!<arch>\n",
        f"quickpick-{version}.buildinfo": b"Format: 1.0\n",
        f"quickpick-{version}.spdx.json": b"{}\n",
    }
    signed_files = dict(build_files)
    signed_files.update({zip_name: rezip(built_zip, {program: signed}), sig_name: signature,
                         f"quickpick-{version}.buildinfo": b"Format: 1.0\nsigned\n",
                         f"quickpick-{version}.spdx.json": b'{"signed": 1}\n'})

    def folder(name, files, sums=None, mark=True):
        path = os.path.join(root, name)
        os.mkdir(path)
        for file, data in files.items():
            with open(os.path.join(path, file), "wb") as out:
                out.write(data)
        listed = sums if sums is not None else files
        with open(os.path.join(path, "SHA256SUMS"), "w") as out:
            out.writelines(f"{hashlib.sha256(data).hexdigest()}  {file}\n" for file, data in listed.items())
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
        return {**signed_files, zip_name: raw_zip(members)}

    def hostile(row):
        """The signed zip as ROW of the shared table makes it, planted in
        the program's member."""
        with zipfile.ZipFile(io.BytesIO(built_zip)) as source:
            members = [{"name": info.filename, "data": signed if info.filename == program else source.read(info),
                        "when": info.date_time, "mode": info.external_attr >> 16} for info in source.infolist()]
        return {**signed_files, zip_name: hostile_zips.plant(row, members, program, program.split("/")[0] + "/")}

    padded = payload_in_certificate_table(signed)
    readme = program.replace("quickpick.exe", "README.txt")
    dll = program.replace("quickpick.exe", "version.dll")

    # The build job's folder comes as the workflow's artifact, without the mark.
    build_dir = folder("build", build_files, mark=False)
    html = f"quickpick-{version}.html"
    cases = [
        # name, the signed folder's files, its SHA256SUMS (None: as they are), status, a line of the report
        ("signed", signed_files, None, 0, "the same release, but for what signing changes"),
        ("signing off", build_files, None, 0, "the same release, but for what signing changes"),
        ("a file changed", {**signed_files, html: b"<!doctype html><script>\n"}, None, 1,
         f"DIFFERS: {html} differs"),
        ("a file added", {**signed_files, f"quickpick-{version}-extra.zip": b"PK"}, None, 1,
         f"DIFFERS: quickpick-{version}-extra.zip is in "),
        ("a file missing", {k: v for k, v in signed_files.items() if not k.endswith(".deb")}, None, 1,
         f"DIFFERS: quickpick_{version}_amd64.deb is in {build_dir} alone"),
        ("a dotfile added", {**signed_files, ".hidden": b""}, signed_files, 1,
         "SHA256SUMS does not list the folder's files as they are: .hidden"),
        ("a zip member changed",
         {**signed_files, zip_name: rezip(built_zip, {program: signed, program.replace("quickpick.exe", "README.txt"):
                                                      b"changed\r\n"})}, None, 1, "README.txt differs"),
        ("a DLL added to the zip",
         {**signed_files, zip_name: rezip(built_zip, {program: signed},
                                          [(program.replace("quickpick.exe", "version.dll"), b"MZ")])}, None, 1,
         "DIFFERS: " + zip_name + ": the signed zip holds"),
        ("a member climbing out of the zip",
         {**signed_files, zip_name: rezip(built_zip, {program: signed}, [("../../escaped.txt", b"out")])}, None, 1,
         "DIFFERS: " + zip_name + ": the signed zip holds"),
        ("another program signed", {**signed_files, zip_name: rezip(built_zip, {program: other_signed})}, None, 1,
         "without its signature, not the build's program"),
        ("a signature beside an unsigned program", {**build_files, sig_name: signature}, None, 1,
         "it carries no signature"),
        ("SHA256SUMS not the folder's", signed_files, build_files, 1,
         "SHA256SUMS does not list the folder's files as they are"),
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
         {**signed_files, zip_name: rezip(built_zip, {program: bytes(padded)})}, None, 1,
         "bytes after its 1574-byte signature"),
        ("bytes after the certificate table",
         {**signed_files, zip_name: rezip(built_zip, {program: signed + bytes(8)})}, None, 1,
         "its certificate table (1584 bytes at"),
        ("a SHA256SUMS of a mebibyte", signed_files,
         {**{f"quickpick-{number:07}.txt": b"" for number in range(1 << 14)}, **signed_files}, 1,
         "SHA256SUMS is larger than 16384 bytes"),
        *[(row.name, hostile(row), None, 1, row.refusal_of("compare")) for row in hostile_zips.ROWS],
    ]
    failures = 0
    for number, (name, files, sums, expected, line) in enumerate(cases):
        signed_dir = folder(f"signed.{number}", files, sums)
        if not run_row(name, [compare, build_dir, signed_dir], expected, line, root, cwd=root):
            failures += 1
    sys.exit(1 if failures else 0)
finally:
    shutil.rmtree(root)
