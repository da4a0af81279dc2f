#!/usr/bin/python3
"""Checks the GitHub workflows, each against what it must be:

- valid, by the validator from npm (@action-validator/cli); its schema
  (0.6.0, the latest) predates the `attestations` permission GitHub added
  in 2024, so it is shown the workflow less the lines `attestations: write`,
  which the permission checks below read;
- every line of a `run: |` block is a line of the guide (HACKING.md): the
  workflows run the guide's own commands, so what CI does is what the guide
  tells a person to do;
- a job that attests (actions/attest-build-provenance) has `id-token: write`
  and `attestations: write`, its own or the workflow's; `contents: write` is
  given only to the job that creates the release (gh release create), and
  never to a whole workflow of several jobs;
- the tests' workflow (test.yml) runs on every push and pull request, in
  Debian 12's container, with a time limit on each job and no cache, and its
  command is the README's test command: the second command of the README's
  first code block.

With --planted DIR, each workflow in DIR is one planted fault: its first
line says `# expect: TEXT`, and the checks must fail it with a message
holding TEXT. A check that passes a planted fault is itself at fault.

Usage: check_workflows.py --node NODE --validator CLI --guide HACKING.md
         --readme README.md [--planted DIR] WORKFLOW...
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

import yaml


def run_blocks(text):
    """Yields the lines of each `run: |` block, without their indentation."""
    lines = text.splitlines()
    for number, line in enumerate(lines):
        match = re.match(r"^( *)(- )?run: \|$", line)
        if not match:
            continue
        key_indent = len(match.group(1)) + (2 if match.group(2) else 0)
        block = []
        for inner in lines[number + 1:]:
            if inner.strip() and len(inner) - len(inner.lstrip(" ")) <= key_indent:
                break
            block.append(inner)
        while block and not block[-1].strip():
            block.pop()
        indent = min((len(b) - len(b.lstrip(" ")) for b in block if b.strip()), default=0)
        yield [b[indent:] for b in block]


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


def write(permissions, scope):
    if permissions == "write-all":
        return True
    return isinstance(permissions, dict) and permissions.get(scope) == "write"


def failures(path, arguments, guide_lines, test_command):
    found = []
    with open(path, encoding="utf-8") as file:
        text = file.read()
    with tempfile.NamedTemporaryFile("w", suffix=".yml", encoding="utf-8") as copy:
        copy.write(re.sub(r"(?m)^ +attestations: write\n", "", text))
        copy.flush()
        validated = subprocess.run([arguments.node, arguments.validator, copy.name], capture_output=True, text=True)
    if validated.returncode != 0:
        found.append(f"invalid: {validated.stdout}{validated.stderr}".strip())
    for block in run_blocks(text):
        for line in block:
            if line.strip() and line not in guide_lines:
                found.append(f"{arguments.guide} does not give: {line}")
    workflow = yaml.safe_load(text)
    jobs = workflow.get("jobs", {})
    # PyYAML reads the key `on` as True (YAML 1.1's boolean).
    triggers = workflow.get("on", workflow.get(True, {}))
    top = workflow.get("permissions")
    if write(top, "contents") and len(jobs) > 1:
        found.append("contents: write is given to every job of the workflow, not only the one that creates the release")
    for name, job in jobs.items():
        permissions = job.get("permissions", top)
        steps = job.get("steps", [])
        uses = [step.get("uses", "") for step in steps]
        runs = "\n".join(str(step.get("run", "")) for step in steps)
        if any(use.startswith(("actions/attest-build-provenance@", "actions/attest@")) for use in uses):
            for scope in ("id-token", "attestations"):
                if not write(permissions, scope):
                    found.append(f"job {name} attests without {scope}: write")
        if write(permissions, "contents") and "gh release create" not in runs:
            found.append(f"job {name} has contents: write but creates no release")
    if os.path.basename(path) == "test.yml":
        events = triggers if isinstance(triggers, (dict, list)) else [triggers]
        for event in ("push", "pull_request"):
            if event not in events:
                found.append(f"the tests do not run on {event}")
        commands = [line for block in run_blocks(text) for line in block]
        if test_command not in commands:
            found.append(f"the tests' workflow does not run the README's test command, {test_command}")
        for name, job in jobs.items():
            container = job.get("container")
            image = container.get("image") if isinstance(container, dict) else container
            if image != "debian:12":
                found.append(f"job {name} runs in {image}, not Debian 12's container")
            if "timeout-minutes" not in job:
                found.append(f"job {name} has no time limit (timeout-minutes)")
            for step in job.get("steps", []):
                if "cache" in step.get("uses", "") or "cache" in str(step.get("with", {})):
                    found.append(f"job {name} caches: {step.get('uses')}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--node", required=True)
    parser.add_argument("--validator", required=True)
    parser.add_argument("--guide", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--planted")
    parser.add_argument("workflows", nargs="+")
    arguments = parser.parse_args()
    with open(arguments.guide, encoding="utf-8") as file:
        guide_lines = set(file.read().splitlines())
    test_command = readme_test_command(arguments.readme)
    status = 0
    for path in arguments.workflows:
        found = failures(path, arguments, guide_lines, test_command)
        for failure in found:
            print(f"{path}: {failure}")
        if found:
            status = 1
        else:
            print(f"{os.path.basename(path)}: valid; runs the guide's commands; permissions as its jobs need")
    if arguments.planted:
        for name in sorted(os.listdir(arguments.planted)):
            path = os.path.join(arguments.planted, name)
            with open(path, encoding="utf-8") as file:
                expected = file.readline().removeprefix("# expect:").strip()
            found = failures(path, arguments, guide_lines, test_command)
            if any(expected in failure for failure in found):
                print(f"planted {name}: failed, as it must: {expected}")
            else:
                print(f"planted {name}: NOT failed with \"{expected}\"; found: {found}")
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
