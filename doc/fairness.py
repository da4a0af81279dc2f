#!/usr/bin/python3
"""Draws doc/fairness.svg, and doc/fairness.ja.svg for the Japanese README,
from the counts in doc/fairness.txt.

Usage: doc/fairness.py [--ja] [SUMMARY [PICTURE]]
       (defaults: beside this script; --ja labels the picture in Japanese)

Two panels: each number's share of the first tickets against the fair 5/31,
and how many states draw each of the possible tickets, with the perfectly
even count marked. The same summary always gives the same file: no date, no
software version, a fixed hash salt for the SVG's ids. Needs Debian's
python3-matplotlib (hence /usr/bin/python3), and for the Japanese labels
the IPA P Gothic font (fonts-ipafont-gothic), whose glyphs the SVG carries as
paths, so it reads the same on a device without the font.
"""

import os
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

HERE = os.path.dirname(os.path.abspath(__file__))

# What the picture says, in each language. %(states)s is "2^32", %(tickets)s
# the number of possible tickets, %(even)s the perfectly even count, %(bin)d
# the width of a bar.
LABELS = {
    "en": {
        "numbers": "Each number's share of the tickets,\nagainst the fair 5/31 (the 0 line)",
        "number": "number",
        "difference": "difference from 5/31, in %",
        "even": "perfectly even:\n%(states)s / %(tickets)s\n= %(even)s",
        "spread": "How many of the %(states)s states draw each of the\n%(tickets)s possible tickets",
        "states": "states drawing the ticket (bins of %(bin)d)",
        "tickets": "tickets",
    },
    "ja": {
        "numbers": "各数字が出る割合と、公平な 5/31 との差\n（0 の線が公平）",
        "number": "数字",
        "difference": "5/31 との差（%）",
        "even": "完全に均等なら\n%(states)s ÷ %(tickets)s\n= %(even)s",
        "spread": "%(tickets)s とおりの組み合わせそれぞれを選ぶ\n状態の数（全 %(states)s 状態）",
        "states": "その組み合わせを選ぶ状態の数（%(bin)d ごとの区間）",
        "tickets": "組み合わせの数",
    },
}


def read_summary(path):
    facts = {"bins": [], "numbers": []}
    with open(path) as summary:
        for line in summary:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "bin":  # bin LOW HIGH tickets N
                facts["bins"].append((int(words[1]), int(words[2]), int(words[4])))
            elif words[0] == "number":  # number NN holding N
                facts["numbers"].append((int(words[1]), int(words[3])))
            elif words[0] in ("states", "possible-tickets", "never-drawn"):
                facts[words[0]] = int(words[1])
            elif words[0] in ("even-count", "fair-holding"):
                facts[words[0]] = float(words[1])
    return facts


def main():
    args = sys.argv[1:]
    language = "ja" if args[:1] == ["--ja"] else "en"
    args = args[1:] if language == "ja" else args
    summary = args[0] if args else os.path.join(HERE, "fairness.txt")
    picture = args[1] if len(args) > 1 else os.path.join(
        HERE, "fairness.ja.svg" if language == "ja" else "fairness.svg")
    facts = read_summary(summary)
    states, tickets = facts["states"], facts["possible-tickets"]
    states_text = "2^32" if states == 2**32 else "{:,}".format(states)
    text = LABELS[language]

    plt.rcParams.update({"svg.hashsalt": "quickpick", "font.size": 10})
    if language == "ja":
        plt.rcParams["font.family"] = ["IPAPGothic"]
    figure, (numbers, spread) = plt.subplots(2, 1, figsize=(5, 7))  # stacked: read on a phone

    # Each number's share of the tickets, as a deviation from the fair 5/31:
    # the shares themselves would be bars of one height.
    fair = facts["fair-holding"]
    labels = [n for n, _ in facts["numbers"]]
    deviation = [(held - fair) / fair * 100 for _, held in facts["numbers"]]
    numbers.bar(labels, deviation, color=["#c0392b" if d > 0 else "#2e86c1" for d in deviation])
    numbers.axhline(0, color="black", linewidth=0.8)
    numbers.set_title(text["numbers"])
    numbers.set_xlabel(text["number"])
    numbers.set_ylabel(text["difference"])
    numbers.set_xticks(range(1, 32, 2))

    # How many states draw each ticket.
    lows = [low for low, _, _ in facts["bins"]]
    widths = [high - low + 1 for low, high, _ in facts["bins"]]
    counts = [n for _, _, n in facts["bins"]]
    spread.bar(lows, counts, width=widths, align="edge", color="#7f8c8d", edgecolor="white")
    even = facts["even-count"]
    spread.axvline(even, color="#c0392b", linewidth=1.2, linestyle="--")
    facts_text = {"states": states_text, "tickets": "{:,}".format(tickets), "even": "%.1f" % even,
                  "bin": widths[0]}
    spread.annotate(text["even"] % facts_text,
                    xy=(even, max(counts)), xytext=(60, -30), textcoords="offset points",
                    color="#c0392b", arrowprops={"arrowstyle": "->", "color": "#c0392b"})
    spread.set_title(text["spread"] % facts_text)
    spread.set_xlabel(text["states"] % facts_text)
    spread.set_ylabel(text["tickets"])

    figure.tight_layout()
    figure.savefig(picture, metadata={"Date": None, "Creator": None})


if __name__ == "__main__":
    main()
