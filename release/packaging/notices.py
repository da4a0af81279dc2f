#!/usr/bin/python3
"""The notices owed for others' code in a program: what went in is the
linker's record of its link (link_record.py), whose code each is, the
catalogue's (catalogue.py).

Usage: notices.py --catalogue DIR --inputs RECORD --format FORMAT
                  [--base COPYRIGHT] --output FILE

FORMAT is text (plain, LF), windows (CR LF), html (a fragment for the page,
each paragraph reflowing to the screen's width) or deb (BASE, the package's
own machine-readable copyright file, with the toolchain's licences as
standalone License paragraphs). An input no component claims is reported,
not fatal: the notices check (release/gates/check_notices.py) is what fails.
"""

import argparse
import html
import sys
import textwrap

from catalogue import components_linked, copyright_lines, licence_text, read_catalogue
from link_record import linked_units, unit_name


INTRODUCTION = """\
quickpick is under the MIT license (the file LICENSE, beside the
program or in its sources). Its program also contains code of others,
linked in when it was built; their notices follow."""


def stanza_lines(component, stanza, units):
    """The lines that say which files of a component went in, under which
    licence and whose they are."""
    return ["Linked in: " + " ".join(sorted({unit_name(unit) for unit in units})),
            *([stanza["Comment"]] if stanza is not component and "Comment" in stanza else []),
            "License: " + stanza["SPDX"],
            *("Copyright " + line for line in copyright_lines(stanza))]


def notice_blocks(component, parts):
    """[(lines, texts)] for each part of a component that went in: its
    lines, then its note and its licence text, each text once."""
    blocks, given = [], set()
    for stanza, units in parts:
        texts = [stanza["Note"]] if "Note" in stanza else []
        text = licence_text(component, stanza)
        if text not in given:
            given.add(text)
            texts.append(text)
        blocks.append((stanza_lines(component, stanza, units), texts))
    return blocks


def render_text(found):
    parts = [INTRODUCTION + "\n"]
    for component, stanzas in found:
        lines = ["", "=" * 72, component["Description"], component.get("Homepage", "")]
        for heading, texts in notice_blocks(component, stanzas):
            # A long list of members, folded as a text editor without
            # wrapping (Notepad) shows it.
            lines += [""] + [textwrap.fill(line, 72, subsequent_indent="  ", break_long_words=False,
                                           break_on_hyphens=False) for line in heading]
            for text in texts:
                lines += ["", text]
        parts.append("\n".join(lines + [""]))
    return "\n".join(parts)


def paragraphs(text):
    """TEXT's paragraphs (split at empty lines), each on one line."""
    return [" ".join(block.split()) for block in text.split("\n\n") if block.strip()]


def render_html(found):
    parts = [f"<p>{html.escape(paragraphs(INTRODUCTION)[0])}</p>"]
    for component, stanzas in found:
        parts.append(f"<h2>{html.escape(component['Description'])}</h2>")
        parts.append(f"<p>{html.escape(component.get('Homepage', ''))}</p>")
        for heading, texts in notice_blocks(component, stanzas):
            parts.append("<p>" + "<br>".join(html.escape(line) for line in heading) + "</p>")
            for text in texts:
                parts.extend(f"<p>{html.escape(paragraph)}</p>" for paragraph in paragraphs(text))
    return "\n".join(parts) + "\n"


def deb_field(name, value):
    """A field of Debian's copyright format: continuation lines indented, an
    empty line as " ."."""
    lines = value.split("\n")
    return "\n".join([f"{name}: {lines[0]}"] + [" " + (line or ".") for line in lines[1:]])


def render_deb(base, found):
    """The .deb's copyright: BASE (Files: * for quickpick's own sources),
    its header's Comment naming the objects of others linked into the
    program, and a standalone License paragraph for each of their licences.
    Only the objects' names appear, never a path of the building machine,
    so every architecture's package carries the same file."""
    header, _, rest = base.partition("\n\n")
    linked, licences = [], {}
    for component, stanzas in found:
        for stanza, units in stanzas:
            names = " ".join(sorted({unit_name(unit) for unit in units}))
            linked += ["", f"{names}: {component['Description']}.",
                       *("Copyright " + line for line in copyright_lines(stanza)),
                       "License: " + stanza["License"], *([stanza["Note"]] if "Note" in stanza else [])]
            # The paragraph of the licence whose text this stanza's is.
            owner = stanza if "Text" in stanza else component
            body = licence_text(component, stanza)
            if "Debian-Text" in component:
                body += "\n\n" + component["Debian-Text"]
            licences.setdefault(owner["License"], body)
    intro = textwrap.fill("The program also holds code of others, linked in when it was built from "
                          "these files of Debian's packages; their licences follow as standalone "
                          "License paragraphs.", 72)
    comment = deb_field("Comment", intro + "\n" + "\n".join(linked))
    stanzas = [header.rstrip("\n") + "\n" + comment, rest.strip("\n")]
    stanzas += [deb_field("License", name + "\n" + text) for name, text in licences.items()]
    return "\n\n".join(stanzas) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--format", choices=("text", "windows", "html", "deb"), required=True)
    parser.add_argument("--base")
    parser.add_argument("--output", required=True)
    arguments = parser.parse_args()

    found, unclaimed = components_linked(read_catalogue(arguments.catalogue),
                                         linked_units(arguments.inputs))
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
