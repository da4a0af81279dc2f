"""The catalogue of others' code, third-party/: one file per component, in
deb822 paragraphs with the fields of Debian's copyright format. The first
paragraph is the component (Component, Description, Inputs: shell patterns
of the files it ships, Homepage, SPDX, License, Copyright, Text: the notice,
Debian-Text: what the .deb adds). Each later paragraph is a stanza for the
members whose holders or licence differ (Files: patterns of
"ARCHIVE(MEMBER)" or of an object's path, Comment, SPDX, License, Copyright,
and Text where its licence text differs; Note: what it adds before it). As in
Debian's format, the last stanza that matches a member is the one that holds.
"""

import os
import re

from debian import deb822

from link_record import file_of


def unfold(value):
    """A deb822 field's value as text: continuation lines without their
    leading blank, " ." as an empty line."""
    first, *rest = value.split("\n")
    return "\n".join([first.strip()] + ["" if line.strip() == "." else line[1:] for line in rest]).strip("\n")


def read_catalogue(directory):
    """Every component of DIRECTORY, in name order: a dict of its first
    paragraph's fields, with "Stanzas", the dicts of the later ones."""
    components = []
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), encoding="utf-8") as file:
            paragraphs = [{field: unfold(value) for field, value in paragraph.items()}
                          for paragraph in deb822.Deb822.iter_paragraphs(file)]
        component, stanzas = paragraphs[0], paragraphs[1:]
        for required in ("Component", "Description", "Inputs", "SPDX", "License", "Copyright", "Text"):
            if required not in component:
                raise SystemExit(f"{directory}/{name}: no {required} field")
        for stanza in stanzas:
            for required in ("Files", "SPDX", "License", "Copyright"):
                if required not in stanza:
                    raise SystemExit(f"{directory}/{name}: a stanza with no {required} field")
            stanza["Files"] = stanza["Files"].split()
        component["Inputs"] = component["Inputs"].split()
        component["Stanzas"] = stanzas
        components.append(component)
    return components


def matches(patterns, path):
    """Whether one of PATTERNS matches PATH; as in a shell, "*" matches
    within one folder's name, never across a "/"."""
    return any(re.fullmatch(re.escape(pattern).replace(r"\*", "[^/]*"), path) for pattern in patterns)


def claims(component, path):
    return matches(component["Inputs"], path)


def stanza_index(component, unit):
    """Which paragraph of the component holds UNIT: the last stanza that
    matches it (1 and on), or the component's own (0)."""
    for index in range(len(component["Stanzas"]), 0, -1):
        if matches(component["Stanzas"][index - 1]["Files"], unit):
            return index
    return 0


def licence_text(component, stanza):
    return stanza.get("Text", component["Text"])


def components_linked(catalogue, units):
    """[(component, [(stanza, [its units])])] in catalogue order, each
    component's own paragraph first, and the units no component claims."""
    found, unclaimed = [], []
    for component in catalogue:
        parts = {}  # paragraph index -> its units
        for unit in units:
            if claims(component, file_of(unit)):
                parts.setdefault(stanza_index(component, unit), []).append(unit)
        if parts:
            paragraphs = [component] + component["Stanzas"]
            found.append((component, [(paragraphs[index], parts[index]) for index in sorted(parts)]))
    for unit in units:
        if not any(claims(component, file_of(unit)) for component in catalogue):
            unclaimed.append(unit)
    return found, unclaimed


def copyright_lines(component):
    return component["Copyright"].split("\n")
