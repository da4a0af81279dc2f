#!/usr/bin/python3
"""verify/verify-release --rebuild on real releases, as release/make made
them: the signed one (a throwaway CA's signer, pinned) and the unsigned one
are each proved, the zip built again from the release's own source tarball
byte for byte; and a release whose zip holds another program, signed by the
same pinned certificate, with its own signature and a SHA256SUMS to match,
passes without --rebuild only as "signed, not bound to its source" (its
report is printed whole) and is refused with it. The source tarball must
be what its commit makes in the tool's own clone: one with a file changed,
its release-source and SHA256SUMS left to agree, is refused, as is a
release whose commit is not the tag's, in a clone (--shared, in this
test's root) that has the tag on another commit; where the tag is the
commit's, the report names it. Each release is copied
into this test's root first, without release/make's mark, as a user
downloads it; the root is listed before and after each run, and the tool's
scratch folder is made inside it (TMPDIR), so nothing may be left there.
A full rebuild each: this runs where the release is made twice anyway
(tools/rebuild-varied), not in the quick tiers.
Usage: check_rebuild.py VERIFY_RELEASE SIGNED_DIR UNSIGNED_DIR CA_DIR
"""
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from tool_rows import run_row

verify, signed_dir, unsigned_dir, ca_dir = (os.path.abspath(argument) for argument in sys.argv[1:5])
signer = "/O=quickpick tests/CN=quickpick test signer"
root = tempfile.mkdtemp(prefix="check_rebuild.")


def copy(source, name):
    """SOURCE's files in the root's folder NAME, as downloaded: no mark."""
    target = os.path.join(root, name)
    os.mkdir(target)
    for file in os.listdir(source):
        if file != ".quickpick-release":
            shutil.copy(os.path.join(source, file), target)
    return target


def read(path):
    with open(path, "rb") as file:
        return file.read()


def resum(folder):
    """FOLDER's SHA256SUMS made to agree with its files again."""
    lines = []
    for line in read(os.path.join(folder, "SHA256SUMS")).decode().splitlines():
        name = line.split("  ", 1)[1]
        lines.append(f"{hashlib.sha256(read(os.path.join(folder, name))).hexdigest()}  {name}\n")
    with open(os.path.join(folder, "SHA256SUMS"), "w") as file:
        file.writelines(lines)


try:
    signed, unsigned = copy(signed_dir, "signed"), copy(unsigned_dir, "unsigned")
    [zip_name] = [name for name in os.listdir(signed) if name.endswith("-win64.zip")]
    sig_name = zip_name[:-len(".zip")] + ".exe.sig"
    # Another program, signed by the same pinned certificate.
    other = copy(signed_dir, "another-program")
    with zipfile.ZipFile(os.path.join(signed, zip_name)) as archive:
        members = [(info, archive.read(info)) for info in archive.infolist()]
    [program] = [info.filename for info, _ in members if info.filename.endswith("/quickpick.exe")]
    with zipfile.ZipFile(os.path.join(unsigned, zip_name)) as archive:
        bare = archive.read(program)
    # Its version resource's name, one letter changed (UTF-16, as the
    # resource holds it): another program, which builds no source here.
    name = "quickpick".encode("utf-16-le")
    assert name in bare, "the program's resource is not where the test looks"
    work = os.path.join(root, "signing")
    os.mkdir(work)
    with open(os.path.join(work, "changed.exe"), "wb") as file:
        file.write(bare.replace(name, "quickpicc".encode("utf-16-le"), 1))
    subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(ca_dir, "signer.pem"), "-key",
                    os.path.join(ca_dir, "signer.key"), "-h", "sha256", "-n", "quickpick", "-in",
                    os.path.join(work, "changed.exe"), "-out", os.path.join(work, "signed.exe")], check=True,
                   stdout=subprocess.DEVNULL)
    os.remove(os.path.join(other, sig_name))
    subprocess.run(["osslsigncode", "extract-signature", "-pem", "-in", os.path.join(work, "signed.exe"), "-out",
                    os.path.join(other, sig_name)], check=True, stdout=subprocess.DEVNULL)
    output = io.BytesIO()
    with zipfile.ZipFile(output, "w") as target:
        for info, data in members:
            target.writestr(info, read(os.path.join(work, "signed.exe")) if info.filename == program else data,
                            zipfile.ZIP_DEFLATED, 9)
    with open(os.path.join(other, zip_name), "wb") as file:
        file.write(output.getvalue())
    shutil.rmtree(work)
    resum(other)

    # The unsigned release with a source tarball made again from its own
    # tree, one file of it changed that the zip does not carry.
    edited = copy(unsigned_dir, "edited-source")
    [tarball] = [name for name in os.listdir(edited) if name.endswith("-source.tar.gz")]
    work = os.path.join(root, "unpacked")
    with tarfile.open(os.path.join(edited, tarball)) as archive:
        archive.extractall(work)  # our own release's tarball
    [prefix] = os.listdir(work)
    with open(os.path.join(work, prefix, "README.md"), "a") as file:
        file.write("\nA line the commit does not have.\n")
    with open(os.path.join(work, prefix, "release-source")) as file:
        epoch = file.read().split("Source-Date-Epoch: ")[1].strip()
    subprocess.run(["/usr/bin/python3", os.path.join(work, prefix, "release", "packaging", "source_tarball.py"),
                    os.path.join(work, prefix), prefix, epoch, os.path.join(edited, tarball)], check=True)
    shutil.rmtree(work)
    resum(edited)

    def clone_tagged(name, elsewhere):
        """A clone (--shared) of the tool's own, in the root, holding the
        tool under test, with the release's tag on its commit or, if
        ELSEWHERE, on another commit of the same tree, made in the clone;
        (the tool, the commit tagged)."""
        clone = os.path.join(root, name)
        subprocess.run(["git", "clone", "-q", "--shared", os.path.dirname(os.path.dirname(verify)), clone],
                       check=True)
        for tool in ["verify-release", "authenticode.py", "strict_zip.py"]:
            shutil.copy(os.path.join(os.path.dirname(verify), tool), os.path.join(clone, "verify", tool))
        target = commit
        if elsewhere:
            target = subprocess.run(["git", "-C", clone, "commit-tree", "-m", "elsewhere", f"{commit}^{{tree}}"],
                                    check=True, stdout=subprocess.PIPE, text=True,
                                    env=dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t",
                                             GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t")).stdout.strip()
        subprocess.run(["git", "-C", clone, "tag", f"v{version}", target], check=True)
        return os.path.join(clone, "verify", "verify-release"), target

    # The release's tag on another commit, and on the release's own.
    with open(os.path.join(signed, "SHA256SUMS")) as file:
        version = next(line for line in file if "-source.tar.gz" in line).split("quickpick-")[1].split("-source")[0]
    with tarfile.open(os.path.join(unsigned, tarball)) as archive:
        commit = archive.extractfile(f"{prefix}/release-source").read().decode().split("Git-Commit: ")[1].split()[0]
    tagged_elsewhere, elsewhere = clone_tagged("tag-elsewhere", True)
    tagged_here, _ = clone_tagged("tag-here", False)

    temporary = os.path.join(root, "tmp")
    os.mkdir(temporary)
    environment = dict(os.environ, TMPDIR=temporary)
    pinned = ["--ca", os.path.join(ca_dir, "ca.pem"), "--require-signed", "--signer", signer]
    print("=== another program signed by the pinned certificate, without --rebuild: the whole report")
    subprocess.run([verify, *pinned, other], env=environment)
    rows = [
        # label, the tool, arguments, status, a line of the report
        ("signed, rebuilt", verify, [*pinned, "--rebuild", signed], 0,
         f"built from its source, byte for byte, and signed by {signer}"),
        ("signed, rebuilt", verify, [*pinned, "--rebuild", signed], 0,
         f"{zip_name} is the build of {tarball} with the published signature attached, byte for byte"),
        ("unsigned, rebuilt", verify, ["--rebuild", unsigned], 0, "built from its source, byte for byte, and UNSIGNED"),
        ("another program signed by the pinned certificate", verify, [*pinned, other], 0,
         "signed, not bound to its source: "),
        ("another program signed by the pinned certificate, rebuilt", verify, [*pinned, "--rebuild", other], 1,
         f"{zip_name} is not what its source tarball builds with {sig_name} attached: its quickpick.exe is another"),
        ("a source tarball with a file its commit does not have", verify, ["--rebuild", edited], 1,
         f"{tarball} is not the source tarball commit {commit[:12]} of this clone makes: its 'README.md' is another"),
        ("the tag on another commit", tagged_elsewhere, ["--rebuild", unsigned], 1,
         f"but the tag v{version} of this clone names {elsewhere[:12]}"),
        ("the tag on the release's commit", tagged_here, ["--rebuild", unsigned], 0, f"which the tag v{version} names"),
    ]
    failures = 0
    for label, tool, arguments, expected, line in rows:
        absent = ("verified", "authenticated") if "--rebuild" not in arguments else ()
        if not run_row(label, [tool, *arguments], expected, line, root, absent=absent, env=environment):
            failures += 1
    sys.exit(1 if failures else 0)
finally:
    shutil.rmtree(root)
