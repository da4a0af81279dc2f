#!/usr/bin/env python3
"""Checks that the READMEs agree with the program and with each other, and
that every document says the same of the downloads.

Usage: check_docs.py --session PROGRAM --summary FAIRNESS_TXT
                     [--windows-readme TXT] [--downloads DOCUMENT...]
                     [--attestations DOCUMENT...] README...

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
- Each document given with --downloads (the READMEs, NEWS, the zip's and
  the packages' readmes, the manual pages) says the same of which download
  runs where, sentence by sentence: a sentence that names the page file
  (quickpick-VERSION.html) and a phone or a tablet says that it does not run
  there, since a phone uses the published site; one that names the site's
  zip says it is for a server of one's own. Its own cases, the NEWS entry
  that once said both ran in Safari on an iPhone among them, are checked
  first.
- Each document given with --attestations has the user sign in with
  `gh auth login` and gives `gh attestation verify FILE --repo OWNER/REPO
  --cert-identity https://github.com/OWNER/REPO/.github/workflows/release.yml@refs/tags/vVERSION
  --source-ref refs/tags/vVERSION`, the same repository twice and the same
  tag twice (tests/check_versions.py holds the version): gh matches
  --cert-identity exactly, where --signer-workflow is a pattern open at its
  end that release.yml.yml would match.
"""

import argparse
import math
import re
import subprocess
import sys

import program_texts
from text_diff import describe

QUESTIONS = (program_texts.PROMPT, program_texts.PAUSE)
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


PAGE_FILE = re.compile(r"quickpick-\d+\.\d+\.\d+\.html|`?\.html`? (?:file|ファイル)")
SITE_ZIP = re.compile(r"quickpick-\d+\.\d+\.\d+-site\.zip")
HANDHELD = re.compile(r"iPhone|iPad|Android|\bphones?\b|\btablets?\b|スマートフォン|タブレット", re.I)
NOT_THERE = re.compile(r"\bnot\b|n't|\binstead\b|ません|ではなく|代わりに")
HOSTING = re.compile(r"\bhost|\bserver|サーバー")
SENTENCE_END = re.compile(r"(?<=[.!?])\s+(?=[A-Z(*])|(?<=。)")
ATTESTATION = re.compile(r"gh attestation verify \S+ --repo (\S+) --cert-identity https://github\.com/(\S+)/\.github/"
                         r"workflows/release\.yml@refs/tags/(v\d+\.\d+\.\d+) --source-ref refs/tags/(v\d+\.\d+\.\d+)"
                         r"(?=[`\s,.]|$)")

# (name, a document's text, how many of its sentences say something else)
DOWNLOAD_CASES = [
    ("NEWS as it once was",
     "* In a browser: quickpick-1.0.0.html, one page that works offline, and\n"
     "  quickpick-1.0.0-site.zip, the site that a phone adds to its home screen.\n"
     "  Both work in Safari on an iPhone and iPad (iOS 16 and later).\n", 2),
    ("the page on an iPhone", "Open quickpick-1.0.0.html on an iPhone.\n", 1),
    ("the site's zip put on a phone", "Copy quickpick-1.0.0-site.zip to your phone.\n", 1),
    ("the page said not to run on a phone",
     "(On an iPhone the `.html` file does not run: the Files app shows a preview.)\n", 0),
    ("the page for a computer, the site for a phone",
     "quickpick-1.0.0.html is for a Mac or PC. A phone uses the site.\n", 0),
    ("the site's zip for a server", "`quickpick-1.0.0-site.zip` holds the site, for a web server of yours.\n", 0),
    ("in Japanese", "- **Mac、PC**: `quickpick-1.0.0.html` を開きます（iPhone では `.html` ファイルは動きません。）\n", 0),
    ("in Japanese, the page on an iPhone", "iPhone では `quickpick-1.0.0.html` を開きます。\n", 1),
]


# (name, a readme's text, how many faults the check must find)
GOOD_LINE = ("gh attestation verify quickpick-1.0.0-win64.zip --repo acme/quickpick --cert-identity "
             "https://github.com/acme/quickpick/.github/workflows/release.yml@refs/tags/v1.0.0 --source-ref refs/tags/v1.0.0")
ATTESTATION_CASES = [
    ("the line as it should be", "First `gh auth login`, then `%s`.\n" % GOOD_LINE, 0),
    ("no sign-in first", "`%s`\n" % GOOD_LINE, 1),
    ("any workflow, any tag", "`gh auth login`, then\n"
     "    gh attestation verify quickpick-1.0.0-win64.zip --repo acme/quickpick\n", 1),
    ("a fork's workflow",
     "`gh auth login`, `%s`\n" % GOOD_LINE.replace("acme/quickpick/.github", "fork/quickpick/.github"), 1),
    ("the signer at another tag",
     "`gh auth login`, `%s`\n" % GOOD_LINE.replace("release.yml@refs/tags/v1.0.0", "release.yml@refs/tags/v0.9.0"), 1),
    ("the signer as a pattern, open at its end",
     "`gh auth login`, `%s`\n" % GOOD_LINE.replace("--cert-identity https://github.com/acme/quickpick/.github/workflows/"
                                                  "release.yml@refs/tags/v1.0.0",
                                                  "--signer-workflow acme/quickpick/.github/workflows/release.yml"), 1),
]


def sentences(text):
    """The sentences of a document, each with its blank space collapsed."""
    for block in re.split(r"\n\s*\n|\n\s*(?=[-*] |\d+\. )", text):
        yield from (s for s in SENTENCE_END.split(re.sub(r"\s+", " ", block)) if s.strip())


def download_claims(text):
    """The sentences that say something else of which download runs where."""
    wrong = []
    for sentence in sentences(text):
        if PAGE_FILE.search(sentence) and HANDHELD.search(sentence) and not NOT_THERE.search(sentence):
            wrong.append("the page named as running on a phone or tablet: %s" % sentence)
        if SITE_ZIP.search(sentence) and not HOSTING.search(sentence):
            wrong.append("the site's zip not said to be for a server of one's own: %s" % sentence)
    return wrong


def attestation_faults(text):
    if "gh auth login" not in text:
        return ["does not have the reader sign in with gh auth login first"]
    lines = ATTESTATION.findall(text)
    if not lines:
        return ["gives no gh attestation verify line naming the repository, the release workflow and the tag"]
    return (["gh attestation verify names two repositories, %s and %s" % found[:2] for found in lines if found[0] != found[1]]
            + ["gh attestation verify names two tags, %s and %s" % found[2:] for found in lines if found[2] != found[3]])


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
    parser.add_argument("--downloads", nargs="*", default=[])
    parser.add_argument("--attestations", nargs="*", default=[])
    parser.add_argument("readmes", nargs="+")
    args = parser.parse_args()
    wanted = figures(args.summary)
    failures = []
    for name, text, count in DOWNLOAD_CASES:
        found = download_claims(text)
        if len(found) != count:
            failures.append("the check's own case %r: %d sentences found saying otherwise, not %d: %r"
                            % (name, len(found), count, found))
    for name, text, count in ATTESTATION_CASES:
        found = attestation_faults(text)
        if len(found) != count:
            failures.append("the check's own case %r: %r" % (name, found))
    for document in args.downloads:
        failures += ["%s: %s" % (document, f) for f in download_claims(open(document, encoding="utf-8-sig").read())]
    for document in args.attestations:
        failures += ["%s: %s" % (document, f) for f in attestation_faults(open(document, encoding="utf-8-sig").read())]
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
                failures.append("%s: the session for tick count %s shows\n%s\nbut the program shows\n%s\n%s"
                                % (readme, tick, block, expected,
                                   describe(expected.rstrip("\n"), block.rstrip("\n"),
                                            what="the README's session")))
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
        print("%d READMEs: sessions as the program shows them, and %d figures in each; %d documents agree on "
              "which download runs where, %d give the attestation's line"
              % (len(args.readmes), len(wanted), len(args.downloads), len(args.attestations)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
