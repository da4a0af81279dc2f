#!/usr/bin/python3
"""Checks the facts about the GitHub workflows that reading shows, each
against what it must be, for every file in the workflows' folder as it is
when the check runs:

- valid, by the validator from npm (@action-validator/cli); its schema
  (0.6.0, the latest) predates the `attestations` permission GitHub added
  in 2024, so it is shown the workflow less the lines `attestations: ...`,
  which the permission checks below read;
- pinned: every job's and step's `uses`, as GitHub's parser reads it (a flow mapping
  or a quoted key included), names a full 40-hex commit (a tag or a branch
  can be moved under us) with its version in a comment, or a local `./`
  path; every container and service image carries its `@sha256:` digest;
- a local action (`uses: ./...`) comes from the commit the run is for: no
  checkout in its job names another repository or a ref;
- permissions: the workflow grants none at the top (`permissions: {}`) and
  each job states its own. A write is given only to a job whose steps need
  it: `contents: write` to the job that publishes the release
  (release/publish, or gh release); `attestations: write` to a job
  that attests; `pages: write` to the job that deploys Pages
  (actions/deploy-pages); `id-token: write` to a job that attests or
  deploys; and a job that calls a workflow of this tree what that
  workflow's jobs are given. Any other write, and `write-all`, is refused;
- `actions/checkout` runs with `persist-credentials: false`, so no later
  step (or anything it runs) finds the job's token in .git/config;
- no script holds an expression (`${{ }}`), neither a `run:` nor
  actions/github-script's `script:`: it would be pasted into the script
  before it is read, so a pull request's title, a branch's name or an input
  would run as code; values reach a script through env:;
- npm runs with `--ignore-scripts` (a package's install scripts would run
  with the job's rights);
- every tool a `run:` calls (tools/, release/ or verify/NAME) is in the tree;
- the job that signs (SignPath's action) runs in the `release`
  environment, the one that holds the signing token and admits only v*
  tags; the site is not deployed on a push;
- the tests' workflow (test.yml) runs on every push and pull request, in
  Debian 12's container, with a time limit on each job and no cache, and its
  command is the README's test command: the second command of the README's
  first code block.

Actions are named as GitHub resolves them: owner and repository in any
case (Actions/checkout is actions/checkout). What the workflows do, and in
what order, is not read here but rehearsed (rehearsal/rehearse-release): no
workflow text is run by this check.

A check that passes a planted fault is itself at fault: rehearsal/plants.py
holds the faults, each an edit of today's workflows, and
rehearsal/check_plants.py runs this check on each. Any workflow the check
cannot read is refused in one line.

Usage: check_workflows.py --node NODE --validator CLI --readme README.md
         --root TREE
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

COMMIT = re.compile(r"[^@\s]+@[0-9a-f]{40}")  # the whole ref, fullmatch: no more after the hex
IMAGE_DIGEST = re.compile(r"@sha256:[0-9a-f]{64}$")
TOOL = re.compile(r"(?<![\w./-])(?:tools|release|verify)/[\w.-]+")
# The actions whose steps need a write permission, or are read for a fact,
# by owner/repo as GitHub resolves it (any case).
ATTESTS = ("actions/attest-build-provenance", "actions/attest")
DEPLOYS_PAGES = ("actions/deploy-pages",)
SIGNS = ("signpath/github-action-submit-signing-request",)
CHECKOUT = ("actions/checkout",)
SCRIPTS = ("actions/github-script",)
# What publishes the release, in a run: script.
PUBLISHES = re.compile(r"(?<![\w./-])(release/publish|gh +release +(create|edit|upload|delete))\b")


class Unreadable(Exception):
    """A workflow this check cannot read: one line, never a traceback."""


def action(uses):
    """owner/repo of a `uses:` as GitHub resolves it (lower case), or ''."""
    uses = str(uses or "")
    if uses.startswith("./") or "@" not in uses:
        return ""
    return "/".join(uses.split("@")[0].split("/")[:2]).lower()


def readme_test_command(readme):
    """The second command of the README's first code block; a command goes
    on over the next line after a trailing &&, || or backslash."""
    with open(readme, encoding="utf-8") as file:
        text = file.read()
    block = re.search(r"^```[a-z]*\n(.*?)^```", text, re.S | re.M)
    commands, going_on = [], False
    for line in block.group(1).splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        if going_on:
            commands[-1] += " " + line.strip()
        else:
            commands.append(line.strip())
        going_on = re.search(r"(&&|\|\||\\)$", line.rstrip()) is not None
    return commands[1]


def writes(permissions):
    """The scopes `permissions` gives write to; every one for write-all."""
    if permissions == "write-all":
        return {"write-all"}
    if not isinstance(permissions, dict):
        return set()
    return {scope for scope, level in permissions.items() if level == "write"}


# A secret or the job's token itself, as an expression's whole value (not a
# test of it, such as secrets.X != '').
BARE_SECRET = re.compile(r"\$\{\{\s*(?:secrets\.[\w-]+|github\.token)\s*\}\}")
HERE = os.path.dirname(os.path.abspath(__file__))
# Every workflow is read by the rehearsal's reader (rehearsal/workflow.mjs:
# its refusals, then GitHub's parser), never by a YAML reader of this
# check's: the two can never read two workflows from one file.
READER = [os.path.join(HERE, "read-workflow.mjs")]
IMPORTS = os.path.join(HERE, "json-imports.mjs")
READ = {}  # path: what the reader said of it
NODE = ["node"]


def read(paths):
    """Reads PATHS with the rehearsal's reader, into READ."""
    ran = subprocess.run([*NODE, "--import", IMPORTS, *READER, *paths], capture_output=True, text=True)
    if ran.returncode != 0:
        raise SystemExit(f"check_workflows.py: the rehearsal's reader failed: {(ran.stderr.strip().splitlines() or ['?'])[-1]}")
    for line in ran.stdout.splitlines():
        entry = json.loads(line)
        READ[entry["file"]] = entry


def load(path):
    """(text, workflow) of PATH as the rehearsal's reader reads it, or
    Unreadable with its refusal."""
    if path not in READ:
        read([path])
    entry = READ[path]
    if "refused" in entry:
        raise Unreadable(entry["refused"])
    workflow = entry["workflow"]
    with open(path, encoding="utf-8") as file:
        text = file.read()
    if not isinstance(workflow, dict) or not isinstance(workflow.get("jobs"), dict):
        raise Unreadable("not a workflow: no mapping of jobs")
    for name, job in workflow["jobs"].items():
        if not isinstance(job, dict):
            raise Unreadable(f"job {name} is not a mapping")
        steps = job.get("steps", [])
        if not isinstance(steps, list) or not all(isinstance(step, dict) for step in steps):
            raise Unreadable(f"job {name}: its steps are not a list of mappings")
    return text, workflow


def validator_errors(output):
    """The validator's report in one line: each innermost error's path and
    what it says, once."""
    try:
        report = json.loads(output)
    except ValueError:
        return (output.strip().splitlines() or ["refused, saying nothing"])[0]
    leaves = []

    def walk(errors):
        for error in errors:
            if error.get("states"):
                for state in error["states"]:
                    walk(state.get("errors", []))
            else:
                leaves.append(f"{error.get('path')}: {error.get('detail') or error.get('title')}")
    walk(report.get("errors", []) if isinstance(report, dict) else [])
    return "; ".join(dict.fromkeys(leaves)) or "refused"


def needed_writes(job, root, seen=()):
    """The write permissions the job's own steps (or the workflow it calls,
    once: a workflow that calls itself is not followed again) need."""
    steps = job.get("steps", [])
    uses = [action(step.get("uses")) for step in steps]
    runs = "\n".join(str(step.get("run", "")) for step in steps)
    needed = set()
    if any(use in ATTESTS for use in uses):
        needed |= {"attestations", "id-token"}
    if any(use in DEPLOYS_PAGES for use in uses):
        needed |= {"pages", "id-token"}
    if PUBLISHES.search(runs):
        needed.add("contents")
    called = job.get("uses")
    if isinstance(called, str) and called.startswith("./"):
        path = os.path.realpath(os.path.join(root, called[2:]))
        if os.path.isfile(path) and path not in seen:
            for inner in load(path)[1]["jobs"].values():
                needed |= writes(inner.get("permissions")) & needed_writes(inner, root, seen + (path,))
    return needed


REHEARSED = []


def unrehearsed_triggers(name, workflow, events, node):
    """A workflow that can publish, attest or deploy (a job with a write,
    one that calls a workflow, or one that reads a secret, which may be a
    maintainer's token) may run only on the triggers the rehearsal runs it
    for (rehearse-release --triggers): a push of a v* tag alone,
    workflow_dispatch, workflow_call."""
    if not any(writes(job.get("permissions")) or job.get("uses") or "secrets." in json.dumps(job, default=str)
               for job in workflow["jobs"].values()):
        return []
    if not REHEARSED:
        here = os.path.dirname(os.path.abspath(__file__))
        listed = subprocess.run([node, "--import", os.path.join(here, "json-imports.mjs"), os.path.join(here, "rehearse.mjs"),
                                 "--triggers"], capture_output=True, text=True)
        REHEARSED.extend(line.split() for line in listed.stdout.splitlines() if line.strip())
        if listed.returncode != 0 or not REHEARSED:
            raise Unreadable(f"rehearse-release --triggers: {(listed.stderr.strip().splitlines() or ['no triggers'])[-1]}")
    found = []
    for event in events:
        if [name, str(event)] not in REHEARSED:
            found.append(f"it can publish, attest or deploy on {event}, which the rehearsal does not run")
        elif event == "push" and (not isinstance(events, dict) or events["push"] != {"tags": ["v*"]}):
            found.append("it can publish, attest or deploy on a push other than of a v* tag, which the rehearsal does not run")
    return found


def failures(path, arguments, test_command):
    found = []
    text, workflow = load(path)
    with tempfile.NamedTemporaryFile("w", suffix=".yml", encoding="utf-8") as copy:
        copy.write(re.sub(r"(?m)^ +attestations: (read|write)\n", "", text))
        copy.flush()
        validated = subprocess.run([arguments.node, arguments.validator, copy.name], capture_output=True, text=True)
    if validated.returncode != 0:
        found.append(f"invalid: {validator_errors(validated.stdout + validated.stderr)}")

    jobs = workflow["jobs"]
    # Pins: every job's and every step's `uses`, as GitHub reads it (a flow
    # mapping or a quoted key is still a `uses`); the text is read only for
    # the version's comment, on a line that names the pin.
    pins = [job.get("uses") for job in jobs.values()]
    pins += [step.get("uses") for job in jobs.values() for step in job.get("steps", [])]
    for use in pins:
        if use is None or str(use).startswith("./"):
            continue
        use = str(use)
        if not COMMIT.fullmatch(use):
            found.append(f"{use} is not pinned to a commit (owner/repo@ and 40 hex digits)")
        elif not re.search(re.escape(use) + r"\b[^#\n]*#\s*v\d", text):
            found.append(f"{use} is pinned without its version in a comment (# v1.2.3)")
    triggers = workflow.get("on", {})
    events = triggers if isinstance(triggers, (dict, list)) else [triggers]
    for key, value in (workflow.get("env") or {}).items():
        if BARE_SECRET.search(str(value)):
            found.append(f"the workflow's env: gives {key} a secret or token, so every step of every job holds it")
    found += unrehearsed_triggers(os.path.basename(path), workflow, events, arguments.node)
    if workflow.get("permissions") != {}:
        found.append(f"the top-level permissions are {workflow.get('permissions')!r}, not {{}}: "
                     "a job without its own would get them")

    for name, job in jobs.items():
        steps = job.get("steps", [])
        uses = [action(step.get("uses")) for step in steps]
        runs = "\n".join(str(step.get("run", "")) for step in steps)

        if "permissions" not in job:
            found.append(f"job {name} sets no permissions of its own")
        for key, value in (job.get("env") or {}).items():
            if BARE_SECRET.search(str(value)):
                found.append(f"job {name}'s env: gives {key} a secret or token, so every step of the job holds it; "
                             "give it to the step that needs it")
        if isinstance(job.get("permissions"), str):
            found.append(f"job {name} has the permissions {job['permissions']}, not each scope it needs")
        if job.get("secrets") == "inherit":
            found.append(f"job {name} passes on every secret (secrets: inherit), not the ones it names")
        given, needed = writes(job.get("permissions")), needed_writes(job, arguments.root)
        for scope in sorted(given - needed):
            found.append(f"job {name} has {scope}: write, which none of its steps needs")
        if any(use in ATTESTS for use in uses):
            for scope in ("id-token", "attestations"):
                if scope not in given:
                    found.append(f"job {name} attests without {scope}: write")

        container = job.get("container")
        images = [container.get("image") if isinstance(container, dict) else container]
        images += [service.get("image") if isinstance(service, dict) else service
                   for service in (job.get("services") or {}).values()]
        for image in images:
            if image is not None and not IMAGE_DIGEST.search(str(image)):
                found.append(f"job {name}: the image {image} is not pinned by digest (@sha256:)")

        checked_out_elsewhere = []
        for step in steps:
            use, given_with = action(step.get("uses")), step.get("with") or {}
            if use in CHECKOUT:
                if str(given_with.get("persist-credentials")).lower() != "false":
                    found.append(f"job {name}: actions/checkout without persist-credentials: false (as "
                                 f"{str(step.get('uses')).split('@')[0]}): the job's token stays in .git/config "
                                 "for every later step")
                if given_with.get("repository") or given_with.get("ref"):
                    checked_out_elsewhere.append(f"{given_with.get('repository') or 'this repository'}"
                                                 f"{' at ' + str(given_with['ref']) if given_with.get('ref') else ''}")
            if str(step.get("uses", "")).startswith("./") and checked_out_elsewhere:
                found.append(f"job {name} runs the local action {step['uses']} after checking out "
                             f"{', '.join(checked_out_elsewhere)}: not the code of the commit the run is for")
            # An expression in a script is pasted into it before it is read.
            if "${{" in str(step.get("run", "")):
                found.append(f"job {name} writes an expression (${{{{ }}}}) into a run: script; "
                             "give the value through env: instead")
            if use in SCRIPTS and "${{" in str(given_with.get("script", "")):
                found.append(f"job {name} writes an expression (${{{{ }}}}) into {step.get('uses').split('@')[0]}'s "
                             "script:; give the value through env: instead")
        for line in runs.splitlines():
            if re.search(r"\bnpm (ci|install|i)\b", line) and "--ignore-scripts" not in line:
                found.append(f"job {name} runs npm without --ignore-scripts: {line.strip()}")
        for tool in sorted(set(TOOL.findall(runs))):
            if not os.path.isfile(os.path.join(arguments.root, tool)):
                found.append(f"job {name} runs {tool}, which the tree lacks")
        if any(use in SIGNS for use in uses):
            environment = job.get("environment")
            if (environment.get("name") if isinstance(environment, dict) else environment) != "release":
                found.append(f"job {name} signs outside the release environment, which alone holds the "
                             "signing token and admits only v* tags")
        if any(use in DEPLOYS_PAGES for use in uses) and "push" in events:
            found.append("the site is deployed on a push, not from a release")

    if os.path.basename(path) == "test.yml":
        for event in ("push", "pull_request"):
            if event not in events:
                found.append(f"the tests do not run on {event}")
        commands = [line.strip() for job in jobs.values() for step in job.get("steps", [])
                    for line in str(step.get("run", "")).splitlines()]
        if test_command not in commands:
            found.append(f"the tests' workflow does not run the README's test command, {test_command}")
        for name, job in jobs.items():
            container = job.get("container")
            image = container.get("image") if isinstance(container, dict) else container
            if str(image).split("@")[0] != "debian:12":
                found.append(f"job {name} runs in {image}, not Debian 12's container")
            if "timeout-minutes" not in job:
                found.append(f"job {name} has no time limit (timeout-minutes)")
            for step in job.get("steps", []):
                if "cache" in str(step.get("uses", "")) or "cache" in str(step.get("with", {})):
                    found.append(f"job {name} caches: {step.get('uses')}")
    return found


def checked(path, arguments, test_command):
    """FAILURES of one workflow, a file that cannot be read among them."""
    try:
        return failures(path, arguments, test_command)
    except Unreadable as error:
        return [f"cannot be checked: {error}"]
    except (AttributeError, TypeError, ValueError, KeyError) as error:
        return [f"cannot be checked: a value of a kind no workflow holds ({type(error).__name__}: {error})"]


def check_folder(folder, arguments, test_command, say):
    """Checks every workflow in FOLDER; returns whether all pass."""
    names = sorted(os.listdir(folder))
    read([os.path.join(folder, name) for name in names if name.endswith((".yml", ".yaml"))])
    passed = True
    for name in names:
        path = os.path.join(folder, name)
        if not name.endswith((".yml", ".yaml")):
            say(f"{path}: not a workflow GitHub runs (neither .yml nor .yaml)")
            passed = False
            continue
        found = checked(path, arguments, test_command)
        for failure in found:
            say(f"{path}: {failure}")
        if found:
            passed = False
        else:
            say(f"{name}: valid; pinned; permissions as its jobs need; no expression in a script")
    return passed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--node", required=True)
    parser.add_argument("--validator", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--root", required=True, help="the tree whose tools and workflows the workflows use")
    arguments = parser.parse_args()
    NODE[:] = [arguments.node]
    test_command = readme_test_command(arguments.readme)
    folder = os.path.join(arguments.root, ".github", "workflows")
    return 0 if check_folder(folder, arguments, test_command, print) else 1


if __name__ == "__main__":
    sys.exit(main())
