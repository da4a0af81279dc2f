#!/usr/bin/env python3
"""Checks that the READMEs agree with the program and with each other.

Usage: check_docs.py --session PROGRAM --summary FAIRNESS_TXT
                     [--windows-readme TXT] README...

- Every example session, a fenced block after a line
  `<!-- session: tick count N, answers A B ... -->`, is what the program shows
  on a terminal for that tick count when those answers are typed (each then
  Enter, echoed by the terminal). PROGRAM is quickpick_doc_session.
- Every README's sessions are for one and the same tick count.
- Every figure of the draw's odds that the READMEs state, taken from the
  exhaustive run's summary, appears in each README, so no translation keeps
  a figure the other has moved on from.
- The Windows readme shows the last README's first session as it stands
  before the last key is typed: indented, without trailing blanks.
"""

import argparse
import math
import re
import subprocess
import sys

QUESTIONS = ("何口ですか:", "Please press any key.")
SESSION = re.compile(r"<!-- session: tick count (\d+), answers (.*?) -->\n+```[^\n]*\n(.*?)```",
                     re.S)


def screen(program, tick, answers):
    """The terminal after the session: the program's output with each answer
    echoed where the program waited for it."""
    output = subprocess.run([program, str(tick)], input="".join(a + "\n" for a in answers),
                            capture_output=True, text=True, check=True).stdout
    shown, typed = "", list(answers)
    while output:
        ends = [output.find(q) + len(q) for q in QUESTIONS if q in output]
        cut = min(ends) if ends else len(output)
        shown += output[:cut]
        output = output[cut:]
        if ends and typed:
            shown += typed.pop(0) + "\n"
    return shown


def figures(summary):
    """The odds as the READMEs write them, from the exhaustive run's summary."""
    facts = {}
    for line in open(summary, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        words = line.split()
        facts.setdefault(words[0], []).append(words[1:])
    even = float(facts["even-count"][0][0])
    least, most = facts["least-drawn"][0], facts["most-drawn"][0]
    fair = float(facts["fair-holding"][0][0])
    holdings = {int(n[0]): int(n[2]) for n in facts["number"]}
    deviation, chance = facts["standard-deviation"][0][0], facts["standard-deviation"][0][2]
    sequences = int(facts["distinct-sequences"][0][0])
    widest = max(abs(int(least[0]) / even - 1), abs(int(most[0]) / even - 1))
    others = max(abs(holdings[n] / fair - 1) for n in holdings if n != 1)
    return [
        "{:,}".format(int(facts["possible-tickets"][0][0])),
        "{:,.1f}".format(even),
        " ".join(least[1:6]), "{:,}".format(int(least[0])),
        " ".join(most[1:6]), "{:,}".format(int(most[0])),
        "%.1f%%" % (100 * widest),
        deviation, chance, "%.2f" % (float(deviation) / float(chance)),
        "{:,}".format(sequences),
        "%.1f" % (sequences / 1000 / 86400),  # days until a seed's twin comes round
        "%.3f%%" % (100 * (holdings[1] / fair - 1)),
        "%.3f%%" % (math.ceil(100_000 * others) / 1000),  # "to within"
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--session", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--windows-readme")
    parser.add_argument("readmes", nargs="+")
    args = parser.parse_args()
    wanted = figures(args.summary)
    failures = []
    first_session = None  # of the last README: (what the program shows, the answers)
    ticks = {}  # README -> the tick counts of its sessions
    for readme in args.readmes:
        text = open(readme, encoding="utf-8").read()
        sessions = SESSION.findall(text)
        if not sessions:
            failures.append("%s: no example session marked for checking" % readme)
        first_session = None
        ticks[readme] = {tick for tick, _, _ in sessions}
        for tick, answers, block in sessions:
            expected = screen(args.session, int(tick), answers.split())
            first_session = first_session or (expected, answers.split())
            if block.rstrip("\n") != expected.rstrip("\n"):
                failures.append("%s: the session for tick count %s shows\n%s\nbut the program shows\n%s"
                                % (readme, tick, block, expected))
        failures += ["%s: does not state %r" % (readme, figure) for figure in wanted
                     if figure not in text]
    # The translations show the same session, not each one of its own.
    if len(set().union(*ticks.values())) > 1:
        failures.append("the READMEs' sessions differ in their tick counts: %r" % ticks)
    if args.windows_readme and first_session:
        shown, answers = first_session
        shown = shown.rstrip("\n")
        shown = shown[:len(shown) - len(answers[-1])]  # the last key not yet typed
        indented = "".join("    %s\n" % line.rstrip() for line in shown.split("\n"))
        if indented not in open(args.windows_readme, encoding="utf-8-sig").read():
            failures.append("%s does not show the session\n%s" % (args.windows_readme, indented))
    for failure in failures:
        print(failure)
    if not failures:
        print("%d READMEs: sessions as the program shows them, and %d figures in each"
              % (len(args.readmes), len(wanted)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
