#!/usr/bin/python3
"""Others' code in the project's programs: what went in, and the notices owed.

What went into a program is the linker's own record of its link (written by
cmake/link_inputs.sh): every object file and every archive member it took.
Whose code each input is comes from the catalogue, doc/third-party/: one file
per component, in the fields of Debian's copyright format (Component,
Description, Inputs: shell patterns of the files it ships, Homepage, SPDX,
License, Copyright, Text: the notice, Debian-Text: what the .deb adds).

Usage:
  third_party.py notices --catalogue DIR --inputs RECORD --format FORMAT
      [--base COPYRIGHT] --output FILE
    The notices of every component the program links in. FORMAT is text
    (plain, LF), windows (CR LF) or deb (BASE, the package's own
    machine-readable copyright file, with one stanza per component).
    An input no component claims is reported, not fatal: the notices test
    (tests/check_notices.py) is what fails.
"""
import argparse
import html
import os
import re
import sys


def read_catalogue(directory):
    """Every component of DIRECTORY, in name order, as a dict of its fields
    (continuation lines joined with "\\n", " ." as an empty line)."""
    components = []
    for name in sorted(os.listdir(directory)):
        fields, field = {}, None
        with open(os.path.join(directory, name), encoding="utf-8") as file:
            for line in file.read().splitlines():
                if line.startswith(" ") and field:
                    text = line[1:]
                    fields[field] += "\n" + ("" if text == "." else text)
                elif line:
                    field, _, value = line.partition(":")
                    fields[field] = value.strip()
        for required in ("Component", "Description", "Inputs", "SPDX", "License", "Copyright", "Text"):
            if required not in fields:
                raise SystemExit(f"{directory}/{name}: no {required} field")
        fields["Inputs"] = fields["Inputs"].split()
        fields["Text"] = fields["Text"].strip("\n")
        components.append(fields)
    return components


_MEMBER = (re.compile(r"^\((?P<archive>.+)\)(?P<member>.+)$"),  # GNU ld
           re.compile(r"^(?P<archive>.+\.a)\((?P<member>.+)\)$"))  # wasm-ld
_SHARED = re.compile(r"\.so(\.\d+)*$")


def linked_inputs(record):
    """The files of others that a link took code from, normalised and sorted:
    each archive a member was taken from, each object file. Left out: the
    project's own (named relative to the build tree), archives only
    searched, and shared libraries, which the program loads, not carries."""
    inputs = set()
    with open(record, encoding="utf-8") as file:
        for line in file.read().splitlines():
            for pattern in _MEMBER:
                match = pattern.match(line)
                if match:
                    line = match["archive"]
                    break
            else:
                if line.endswith(".a"):
                    continue
            if os.path.isabs(line) and not _SHARED.search(line):
                inputs.add(os.path.normpath(line))
    return sorted(inputs)


def claims(component, path):
    """Whether one of the component's patterns matches PATH; as in a shell,
    "*" matches within one folder's name, never across a "/"."""
    return any(re.fullmatch(re.escape(pattern).replace(r"\*", "[^/]*"), path)
               for pattern in component["Inputs"])


def components_linked(catalogue, inputs):
    """[(component, [its inputs])] in catalogue order, and the inputs no
    component claims."""
    found, unclaimed = [], []
    for component in catalogue:
        mine = [path for path in inputs if claims(component, path)]
        if mine:
            found.append((component, mine))
    for path in inputs:
        if not any(claims(component, path) for component in catalogue):
            unclaimed.append(path)
    return found, unclaimed


def copyright_lines(component):
    return component["Copyright"].split("\n")


INTRODUCTION = """\
quickpick is under the MIT license (the file LICENSE, beside the
program or in its sources). Its program also contains code of others,
linked in when it was built; their notices follow."""


def heading(component, inputs):
    """The lines that say what a component is, where it comes from, which
    files of it went in and under which licence."""
    return [component.get("Homepage", ""),
            "Linked in: " + " ".join(sorted({os.path.basename(path) for path in inputs})),
            "License: " + component["SPDX"],
            *("Copyright " + line for line in copyright_lines(component))]


def render_text(found):
    parts = [INTRODUCTION + "\n"]
    for component, inputs in found:
        parts.append("\n".join(["", "=" * 72, component["Description"], *heading(component, inputs),
                                "", component["Text"], ""]))
    return "\n".join(parts)


def paragraphs(text):
    """TEXT's paragraphs (split at empty lines), each on one line."""
    return [" ".join(block.split()) for block in text.split("\n\n") if block.strip()]


def render_html(found):
    parts = [f"<p>{html.escape(paragraphs(INTRODUCTION)[0])}</p>"]
    for component, inputs in found:
        parts.append(f"<h2>{html.escape(component['Description'])}</h2>")
        parts.append("<p>" + "<br>".join(html.escape(line) for line in heading(component, inputs)) + "</p>")
        parts.extend(f"<p>{html.escape(paragraph)}</p>" for paragraph in paragraphs(component["Text"]))
    return "\n".join(parts) + "\n"


def deb_field(name, value):
    """A field of Debian's copyright format: continuation lines indented, an
    empty line as " ."."""
    lines = value.split("\n")
    return "\n".join([f"{name}: {lines[0]}"] + [" " + (line or ".") for line in lines[1:]])


def render_deb(base, found):
    stanzas = [base.rstrip("\n")]
    for component, inputs in found:
        text = component["Text"]
        if "Debian-Text" in component:
            text += "\n\n" + component["Debian-Text"].strip("\n")
        stanzas.append("\n".join([
            deb_field("Files", "\n".join(inputs)),
            deb_field("Copyright", component["Copyright"]),
            deb_field("License", component["License"] + "\n" + text),
            deb_field("Comment", component["Description"] + ".")]))
    return "\n\n".join(stanzas) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    notices = commands.add_parser("notices")
    notices.add_argument("--catalogue", required=True)
    notices.add_argument("--inputs", required=True)
    notices.add_argument("--format", choices=("text", "windows", "html", "deb"), required=True)
    notices.add_argument("--base")
    notices.add_argument("--output", required=True)
    arguments = parser.parse_args()

    found, unclaimed = components_linked(read_catalogue(arguments.catalogue),
                                         linked_inputs(arguments.inputs))
    for path in unclaimed:
        print(f"warning: {path} is linked in and has no notice in {arguments.catalogue}", file=sys.stderr)
    if arguments.format == "deb":
        with open(arguments.base, encoding="utf-8") as file:
            text = render_deb(file.read(), found)
    elif arguments.format == "html":
        text = render_html(found)
    else:
        text = render_text(found)
    newline = "\r\n" if arguments.format == "windows" else "\n"
    with open(arguments.output, "w", encoding="utf-8", newline=newline) as file:
        file.write(text)


if __name__ == "__main__":
    main()
