#!/usr/bin/python3
"""Writes a release's build record, quickpick-VERSION.buildinfo: what to
install, and how to run the release, to make the same bytes again. It is in
the syntax of Debian's .buildinfo files (deb-buildinfo(5)), so dpkg's own
parsers read it: Installed-Build-Depends as a list of relations with commas,
each Checksums-* line as checksum, size and name.

Usage: buildinfo.py --version VERSION --commit COMMIT --epoch SOURCE_DATE_EPOCH
                    --output FILE ARTIFACT...

- Installed-Build-Depends: the exact versions of the installed packages that
  shape the bytes: the compilers, binutils and C libraries (glibc and musl)
  of every target, MinGW-w64, emscripten with everything it runs (LLVM,
  binaryen, node and its acorn), CMake and the libarchive it writes the
  .deb's and archives' contents with, gzip and zlib, Python with the
  python3-debian that reads the notices' catalogue and the standard library
  that writes the source tarball, the site's zip and the sorted archives
  (zipfile and hashlib are in libpython3.X-minimal, tarfile, gzip and json
  in libpython3.X-stdlib), osslsigncode and the libssl3 it signs with (the
  signed zip's program: attaching a signature rewrites its header), git and
  dpkg.
- Not-From-Debian: those of them that came from no Debian archive (newer
  than any version a Debian archive apt knows offers), with where they came
  from, so a stranger knows they cannot be had from Debian.
- Environment: the variables the release sets for every step, and the
  umask; nothing else of the caller's passes but TZ, which no artifact may
  depend on. No Build-Path: the release builds in a scratch folder of its
  own, whose path reaches no artifact (-ffile-prefix-map), as building it
  twice in two places shows (tools/rebuild-varied).
"""
import argparse
import hashlib
import os
import re
import subprocess

from debian.debian_support import version_compare

SHAPING = re.compile(
    r"^(g\+\+|gcc|cpp|binutils|libc6|musl|libstdc\+\+[0-9]*|libgcc|mingw-w64|emscripten|llvm-14|clang-14"
    r"|lld-14|libllvm14|libclang-cpp14|binaryen|nodejs|libnode[0-9]*|node-acorn|cmake|libarchive13|gzip"
    r"|zlib1g|git|dpkg|osslsigncode|libssl3)([-:.][^ ]*)?$|^python3(\.[0-9]+)?(-minimal|-debian)?(:[a-z0-9]+)?$"
    r"|^libpython3\.[0-9]+-(minimal|stdlib)(:[a-z0-9]+)?$")
ENVIRONMENT = ("PATH", "LC_ALL", "SOURCE_DATE_EPOCH")
UMASK = "0022"


def installed():
    """[(package with architecture where it has one, version)] of every
    installed package."""
    lines = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}\t${binary:Package}\t${Version}\n"],
                           check=True, stdout=subprocess.PIPE, text=True).stdout.splitlines()
    return sorted((package, version) for status, package, version in (line.split("\t") for line in lines)
                  if status.startswith("ii"))


def offers(packages):
    """For each of PACKAGES, the versions apt knows: version -> the archives
    offering it (none: only installed). One call of apt-cache for all."""
    policy = subprocess.run(["apt-cache", "policy", *packages], stdout=subprocess.PIPE, text=True).stdout
    known, versions, listed = {}, None, None
    for line in policy.splitlines():
        words = line.split()
        if not line.startswith(" ") and line.endswith(":"):
            versions = known.setdefault(line[:-1], {})
        elif re.match(r"^ (\*\*\*|   ) \S", line):
            listed = words[-2]
            versions[listed] = []
        elif listed and len(words) >= 2 and words[0].isdigit() and words[1] != "/var/lib/dpkg/status":
            versions[listed].append(words[1])
    return known


def origin(offered, version):
    """None when VERSION is Debian's: offered by a Debian archive apt knows,
    or older than a version one offers (superseded there since;
    snapshot.debian.org keeps it). Else where it came from: a version newer
    than any Debian offers is another vendor's. OFFERED: from offers()."""
    # Debian's own hosts, or a mirror of Debian's archive.
    debian = re.compile(r"^https?://(([a-z0-9-]+\.)*debian\.org/|[^ ]*/debian(-security)?/?$)")
    in_debian = [v for v, archives in offered.items() if any(debian.match(a) for a in archives)]
    if version in in_debian or any(version_compare(v, version) > 0 for v in in_debian):
        return None
    archives = offered.get(version, [])
    return "from " + ", ".join(archives) if archives else "from no archive apt knows (dpkg's status only)"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--epoch", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("artifacts", nargs="+")
    arguments = parser.parse_args()

    shaping = [(package, version) for package, version in installed() if SHAPING.match(package)]
    known = offers([package for package, _ in shaping])
    foreign = [(package, version, where) for package, version in shaping
               for where in [origin(known.get(package, known.get(package.split(":")[0], {})), version)] if where]
    architecture = subprocess.run(["dpkg", "--print-architecture"], check=True, stdout=subprocess.PIPE,
                                  text=True).stdout.strip()
    checksums = []
    for path in sorted(arguments.artifacts, key=os.path.basename):
        with open(path, "rb") as file:
            data = file.read()
        checksums.append(f" {hashlib.sha256(data).hexdigest()} {len(data)} {os.path.basename(path)}")
    environment = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C", "SOURCE_DATE_EPOCH": arguments.epoch}
    fields = [
        "Format: 1.0",
        "Source: quickpick",
        "Binary: quickpick",
        "Architecture: amd64 arm64 source",
        f"Version: {arguments.version}",
        "Checksums-Sha256:", *checksums,
        "Build-Origin: Debian",
        f"Build-Architecture: {architecture}",
        "Installed-Build-Depends:",
        ",\n".join(f" {package} (= {version})" for package, version in shaping),
        "Environment:",
        *(f' {name}="{environment[name]}"' for name in ENVIRONMENT),
        f"Umask: {UMASK}",
        f"Git-Commit: {arguments.commit}",
    ]
    if foreign:
        fields += ["Not-From-Debian:", *(f" {package} (= {version}) {where}" for package, version, where in foreign)]
    with open(arguments.output, "w", encoding="utf-8") as file:
        file.write("\n".join(fields) + "\n")


if __name__ == "__main__":
    main()
