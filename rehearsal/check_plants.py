#!/usr/bin/python3
"""Applies a planted fault of rehearsal/plants.py to a scratch copy of the
tree's workflows (or of the tool it edits) and runs what must catch it: the
static check (rehearsal/check_workflows.py) on the copied folder, or the
rehearsal (rehearsal/rehearse-release --workflow / --tool) of the scenario
the row names. The plant is caught only when the check fails with a line
about the edited file that holds the row's text, or the scenario fails with
a problem that holds it; a check or scenario that fails for another reason
has not caught it. A row whose text no longer occurs exactly once in
today's file fails by its name, with the text it looked for.

Usage: check_plants.py --list
         prints each row's test name (workflows.planted.NAME or
         rehearsal.planted.NAME), one a line
       check_plants.py [--node NODE --validator CLI] NAME...
         runs those rows (--node and --validator for the static check's)
Exit status 0 when every row named is caught, 1 when one is not.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from plants import PLANTS, Rehearse, Static  # noqa: E402

WORKFLOWS = ".github/workflows/"


class Gone(Exception):
    """The row's text is not once in today's file: one line."""


def edited(plant):
    """The text of PLANT's file with its edits made."""
    with open(os.path.join(ROOT, plant.path), encoding="utf-8") as file:
        text = file.read()
    for find, replace in plant.edits:
        count = text.count(find)
        if count != 1:
            shown = find if len(find) < 80 else find[:77] + "..."
            raise Gone(f"{plant.path} holds {count} times, not once, the text {shown!r}: "
                       "the row no longer fits today's file")
        text = text.replace(find, replace)
    return text


def scratch_tree(scratch, plant, text):
    """A tree whose workflows folder is a copy of today's, with PLANT's
    workflow in it; the rest of the tree linked. Returns the planted file
    (its path in the copy) and the workflow's name."""
    tree = os.path.join(scratch, "tree")
    workflows = os.path.join(tree, WORKFLOWS)
    shutil.copytree(os.path.join(ROOT, WORKFLOWS), workflows)
    for name in ("tools", "release", "verify", "README.md"):
        os.symlink(os.path.join(ROOT, name), os.path.join(tree, name))
    name = plant.into or plant.path[len(WORKFLOWS):]
    planted = os.path.join(workflows, name)
    with open(planted, "w", encoding="utf-8") as file:
        file.write(text)
    return tree, planted, name


def run_static(plant, text, arguments, scratch):
    tree, _, name = scratch_tree(scratch, plant, text)
    checked = subprocess.run([sys.executable, os.path.join(HERE, "check_workflows.py"), "--node", arguments.node,
                              "--validator", arguments.validator, "--readme", os.path.join(ROOT, "README.md"),
                              "--root", tree], capture_output=True, text=True)
    lines = (checked.stdout + checked.stderr).splitlines()
    about = [line for line in lines if os.path.join(WORKFLOWS, name) in line]
    caught = checked.returncode == 1 and any(plant.expect.line in line for line in about)
    return caught, about or lines[-3:]


def run_rehearsal(plant, text, scratch):
    if plant.path.startswith(WORKFLOWS):
        if plant.into:
            raise Gone("a rehearsal's plant replaces a workflow; into= is the static check's")
        planted = ["--workflow", f"{plant.path[len(WORKFLOWS):]}={os.path.join(scratch, 'planted.yml')}"]
        target = os.path.join(scratch, "planted.yml")
    else:
        target = os.path.join(scratch, "planted-tool")
        planted = ["--tool", f"{plant.path}={target}"]
    with open(target, "w", encoding="utf-8") as file:
        file.write(text)
    shutil.copymode(os.path.join(ROOT, plant.path), target)
    ran = subprocess.run([os.path.join(HERE, "rehearse-release"), *planted, "--expect-leak", plant.expect.line,
                          plant.expect.scenario], capture_output=True, text=True)
    lines = (ran.stdout + ran.stderr).splitlines()
    return ran.returncode == 0, [line for line in lines if "FAILED" in line or "FAILS" in line or "plant" in line] or lines[-3:]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--node")
    parser.add_argument("--validator")
    parser.add_argument("names", nargs="*")
    arguments = parser.parse_args()
    if arguments.list:
        for plant in PLANTS:
            print(f"{'workflows' if isinstance(plant.expect, Static) else 'rehearsal'}.planted.{plant.name}")
        return 0
    rows = {plant.name: plant for plant in PLANTS}
    unknown = [name for name in arguments.names if name not in rows]
    if unknown or not arguments.names:
        parser.error(f"no plant {', '.join(unknown)}" if unknown else "name the plants to run (--list lists them)")
    status = 0
    for name in arguments.names:
        plant = rows[name]
        with tempfile.TemporaryDirectory(prefix="quickpick-plant-") as scratch:
            try:
                text = edited(plant)
                if isinstance(plant.expect, Static):
                    if not (arguments.node and arguments.validator):
                        parser.error("the static check's plants need --node and --validator")
                    caught, shown = run_static(plant, text, arguments, scratch)
                elif isinstance(plant.expect, Rehearse):
                    caught, shown = run_rehearsal(plant, text, scratch)
                else:
                    raise Gone(f"expects {plant.expect!r}, neither Static nor Rehearse")
            except Gone as error:
                print(f"plant {name}: {error}")
                status = 1
                continue
        want = plant.expect.line if isinstance(plant.expect, Static) else f"{plant.expect.scenario}: {plant.expect.line}"
        if caught:
            print(f"plant {name}: caught, as it must be ({want})")
        else:
            print(f"plant {name}: NOT caught with \"{want}\"; what it said:")
            for line in shown:
                print(f"  {line}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
