"""The linker's record of a link (written by link_inputs.sh): every object
file and every archive member it took, and how a notice names each."""

import os
import re


_MEMBER = (re.compile(r"^\((?P<archive>.+)\)(?P<member>.+)$"),  # GNU ld
           re.compile(r"^(?P<archive>.+\.a)\((?P<member>.+)\)$"))  # wasm-ld


_SHARED = re.compile(r"\.so(\.\d+)*$")


def linked_units(record):
    """What a link took from others, normalised and sorted: each archive
    member as "ARCHIVE(MEMBER)", each object file by its path. Left out: the
    project's own (named relative to the build tree), archives only
    searched, and shared libraries, which the program loads, not carries."""
    units = set()
    with open(record, encoding="utf-8") as file:
        for line in file.read().splitlines():
            for pattern in _MEMBER:
                match = pattern.match(line)
                if match:
                    if os.path.isabs(match["archive"]):
                        units.add(f"{os.path.normpath(match['archive'])}({match['member']})")
                    break
            else:
                if os.path.isabs(line) and not line.endswith(".a") and not _SHARED.search(line):
                    units.add(os.path.normpath(line))
    return sorted(units)


def file_of(unit):
    """The file a unit comes from: its archive, or the object itself."""
    return unit.split("(", 1)[0] if unit.endswith(")") else unit


def unit_name(unit):
    """How a notice names a unit: the object's name, or "archive(member)"."""
    return os.path.basename(file_of(unit)) + unit[len(file_of(unit)):]
