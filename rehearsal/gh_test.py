#!/usr/bin/python3
"""The rehearsal's gh (rehearsal/bin/gh) against gh's own rules: how
`gh attestation verify` matches the signer (an open pattern for
--signer-workflow, exact for --cert-identity), and which releases a token
sees and may make. The READMEs' and release/fetch-site's commands, as
committed, are among the rows: each must refuse a site attested by
release.yml.yml, which --signer-workflow lets through.

Usage: rehearsal/gh_test.py   (status 0 when every row holds)
"""
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GH = os.path.join(HERE, "bin", "gh")
REPO = "acme/quickpick"
FILE = "quickpick-1.0.0-site.zip"
TOKENS = {"read": {"contents": "read", "attestations": "read"}, "write": {"contents": "write", "attestations": "read"}}


def readme_command(path):
    """The README's gh attestation verify command, for the site zip of acme/quickpick."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as file:
        found = re.search(r"`(gh attestation verify [^`]+)`", file.read())
    return shlex.split(found.group(1).replace("OWNER/REPO", REPO).replace("quickpick-1.0.0-win64.zip", FILE))[1:]


def fetch_site_command():
    """release/fetch-site's gh attestation verify, for the tag v1.0.0."""
    with open(os.path.join(ROOT, "release", "fetch-site"), encoding="utf-8") as file:
        text = file.read()
    command = re.search(r"^gh attestation verify .*?[^\\]$", text, re.S | re.M).group(0).replace("\\\n", " ")
    values = {"scratch": ".", "zip": FILE, "repository": REPO, "tag": "v1.0.0"}
    return shlex.split(re.sub(r"\$(\w+)|\$\{(\w+)\}", lambda m: values[m.group(1) or m.group(2)], command))[1:]


def attested(workflow, ref="refs/tags/v1.0.0"):
    return {"attestations.json": [{"name": FILE, "sha256": "", "repository": REPO,
                                   "workflow": f"{REPO}/.github/workflows/{workflow}", "sourceRef": ref,
                                   "sourceDigest": "0" * 40}]}


def release(*releases):
    return {"releases.json": dict(releases)}


OPEN = ["attestation", "verify", FILE, "--repo", REPO, "--signer-workflow", f"{REPO}/.github/workflows/release.yml"]
EXACT = ["attestation", "verify", FILE, "--repo", REPO, "--cert-identity",
         f"https://github.com/{REPO}/.github/workflows/release.yml@refs/tags/v1.0.0"]
DRAFT = ("v1.0.0", {"draft": True, "title": "t", "assets": ["a"]})
PUBLIC = ("v1.0.0", {"draft": False, "title": "t", "assets": ["a"]})

# (name, token, state, gh's words, status, a line its output must hold)
ROWS = [
    ("--signer-workflow lets release.yml.yml through, as gh does", "read", attested("release.yml.yml"), OPEN, 0,
     "Verification succeeded"),
    ("--signer-workflow's dots match any character, as gh's do", "read", attested("release-yml-preview.yml"), OPEN, 0,
     "Verification succeeded"),
    ("--signer-workflow lets the workflow at a branch through", "read", attested("release.yml", "refs/heads/main"), OPEN, 0,
     "Verification succeeded"),
    ("--cert-identity takes the workflow at the tag", "read", attested("release.yml"), EXACT, 0, "Verification succeeded"),
    ("--cert-identity refuses release.yml.yml", "read", attested("release.yml.yml"), EXACT, 1, "does not match"),
    ("--cert-identity refuses a tag that begins with the one named", "read", attested("release.yml", "refs/tags/v1.0.0-rc1"),
     EXACT, 1, "does not match"),
    ("--cert-identity refuses the workflow at a branch", "read", attested("release.yml", "refs/heads/main"), EXACT, 1,
     "does not match"),
    ("--signer-repo is a pattern of the repository, whatever its case", "read", attested("other.yml"),
     ["attestation", "verify", FILE, "--repo", REPO, "--signer-repo", "ACME/quickpick"], 0, "Verification succeeded"),
    ("two of the signer's flags at once", "read", attested("release.yml"), EXACT + ["--signer-repo", REPO], 1,
     "none of the others can be"),
    ("--owner and --repo at once", "read", attested("release.yml"), EXACT + ["--owner", "acme"], 1, "none of the others"),
    ("neither --owner nor --repo", "read", attested("release.yml"), ["attestation", "verify", FILE], 1, "is required"),
    ("README.md's command refuses release.yml.yml", "read", attested("release.yml.yml"), readme_command("README.md"), 1,
     "does not match"),
    ("README.md's command takes release.yml at the tag", "read", attested("release.yml"), readme_command("README.md"), 0,
     "Verification succeeded"),
    ("README.ja.md's command refuses release.yml.yml", "read", attested("release.yml.yml"), readme_command("README.ja.md"),
     1, "does not match"),
    ("fetch-site's command refuses release.yml.yml", "read", attested("release.yml.yml"), fetch_site_command(), 1,
     "does not match"),
    ("fetch-site's command takes release.yml at the tag", "read", attested("release.yml"), fetch_site_command(), 0,
     "Verification succeeded"),
    ("a token that reads contents does not see a draft", "read", release(DRAFT),
     ["release", "download", "v1.0.0", "--dir", "out"], 1, "release not found"),
    ("a token that writes contents sees the draft", "write", release(DRAFT),
     ["release", "download", "v1.0.0", "--dir", "out"], 0, ""),
    ("a second draft of a tag is made, as gh makes it", "write", release(DRAFT),
     ["release", "create", "v1.0.0", "--draft", "--title", "again"], 0, "(draft)"),
    ("a draft beside a published release of its tag", "write", release(PUBLIC),
     ["release", "create", "v1.0.0", "--draft"], 0, "(draft)"),
    ("a second published release of a tag is refused", "write", release(PUBLIC), ["release", "create", "v1.0.0"], 1,
     "already exists"),
    ("the newest draft is the one gh finds", "write",
     release(DRAFT, ("v1.0.0 (2)", {"draft": True, "tag": "v1.0.0", "title": "t", "assets": ["b"]})),
     ["release", "download", "v1.0.0", "--dir", "out"], 0, ""),
    ("gh release edit finds the published release before a draft of its tag", "write",
     release(PUBLIC, ("v1.0.0 (2)", {"draft": True, "tag": "v1.0.0", "title": "t", "assets": ["b"]})),
     ["release", "edit", "v1.0.0", "--draft=false"], 0, ""),
]

# What a download must leave, by row: the files of the release gh found.
DOWNLOADED = {"a token that writes contents sees the draft": ["a"], "the newest draft is the one gh finds": ["b"]}


def run(token, state, words):
    folder = tempfile.mkdtemp(prefix="gh-test-")
    state_dir = os.path.join(folder, "state")
    os.makedirs(state_dir)
    with open(os.path.join(folder, FILE), "wb") as file:
        file.write(b"the site")
    for key, value in state.items():
        with open(os.path.join(state_dir, key), "w", encoding="utf-8") as file:
            json.dump(value, file)
        if key == "releases.json":
            for release_key, release_value in value.items():
                os.makedirs(os.path.join(state_dir, "releases", release_key))
                for asset in release_value["assets"]:
                    with open(os.path.join(state_dir, "releases", release_key, asset), "w") as file:
                        file.write(asset)
    with open(os.path.join(state_dir, "tokens.json"), "w", encoding="utf-8") as file:
        json.dump({"the-token": {"permissions": TOKENS[token], "job": "a job"}}, file)
    env = {"PATH": "/usr/bin:/bin", "QUICKPICK_REHEARSAL_STATE": state_dir, "GH_TOKEN": "the-token",
           "GITHUB_REPOSITORY": REPO}
    ran = subprocess.run(["/usr/bin/python3", GH, *words], cwd=folder, env=env, capture_output=True, text=True)
    out = os.path.join(folder, "out")
    downloaded = sorted(os.listdir(out)) if os.path.isdir(out) else []
    shutil.rmtree(folder)
    return ran, downloaded


def sha_of_the_site():
    return hashlib.sha256(b"the site").hexdigest()


def main():
    failed = 0
    for name, token, state, words, status, line in ROWS:
        for record in state.get("attestations.json", []):
            record["sha256"] = sha_of_the_site()
        ran, downloaded = run(token, json.loads(json.dumps(state)), words)
        problems = []
        if ran.returncode != status:
            problems.append(f"status {ran.returncode}, not {status}")
        if line not in ran.stdout + ran.stderr:
            problems.append(f"no {line!r} in: {(ran.stdout + ran.stderr).strip()}")
        if name in DOWNLOADED and downloaded != DOWNLOADED[name]:
            problems.append(f"downloaded {downloaded}, not {DOWNLOADED[name]}")
        print(f"{'FAILED' if problems else 'ok'}: {name}{': ' + '; '.join(problems) if problems else ''}")
        failed += bool(problems)
    print(f"{len(ROWS) - failed} of {len(ROWS)} hold")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
