"""The planted faults: each a named edit of today's tree (a workflow, or a
tool a workflow runs), applied when the test runs, and what must end the
check or the rehearsal of the edited tree. A plant is never a copy, so it
cannot test a workflow that no longer exists: each text it replaces must
occur exactly once in today's file, and a row whose text has gone fails by
its name.

A row:
  Plant(name, path, edits, expect)
    name    the test's name (rehearsal.planted.NAME or workflows.planted.NAME)
    path    the file edited, from the tree's root (.github/workflows/release.yml,
            release/compare-signed, ...); with into=NAME, the edited text is
            added as .github/workflows/NAME and PATH is left as it is
    edits   (find, replace) pairs, applied in order, each find occurring
            exactly once in the text as the edits before it left it
    expect  Static("the static check's line")  or
            Rehearse("SCENARIO", "a line that must end it")

Reader-level plants (an alias chain, nesting, a NEL) cannot be said as an
edit; they are the small files in plants/.
"""
from dataclasses import dataclass


@dataclass(frozen=True)
class Static:
    line: str  # part of the static check's refusal


@dataclass(frozen=True)
class Rehearse:
    scenario: str  # a scenario the rehearsal defines
    line: str      # part of the line the scenario must end with (a leak or a refusal)


@dataclass(frozen=True)
class Plant:
    name: str
    path: str
    edits: tuple
    expect: object
    into: str = None


PLANTS = (
)
