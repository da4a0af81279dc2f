#!/usr/bin/python3
"""Draws doc/fairness.svg from the counts in doc/fairness.txt.

Usage: doc/fairness.py [SUMMARY [PICTURE]]   (defaults: beside this script)

Two panels: each number's share of the first tickets against the fair 5/31,
and how many states draw each of the possible tickets, with the perfectly
even count marked. The same summary always gives the same file: no date, no
software version, a fixed hash salt for the SVG's ids. Needs Debian's
python3-matplotlib (hence /usr/bin/python3).
"""

import os
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

HERE = os.path.dirname(os.path.abspath(__file__))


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
    summary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "fairness.txt")
    picture = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "fairness.svg")
    facts = read_summary(summary)
    states, tickets = facts["states"], facts["possible-tickets"]
    states_text = "2^32" if states == 2**32 else "{:,}".format(states)

    plt.rcParams.update({"svg.hashsalt": "quickpick", "font.size": 9})
    figure, (numbers, spread) = plt.subplots(1, 2, figsize=(10, 3.6))

    # Each number's share of the tickets, as a deviation from the fair 5/31:
    # the shares themselves would be bars of one height.
    fair = facts["fair-holding"]
    labels = [n for n, _ in facts["numbers"]]
    deviation = [(held - fair) / fair * 100 for _, held in facts["numbers"]]
    numbers.bar(labels, deviation, color=["#c0392b" if d > 0 else "#2e86c1" for d in deviation])
    numbers.axhline(0, color="black", linewidth=0.8)
    numbers.set_title("Each number's share of the tickets,\nagainst the fair 5/31 (the 0 line)")
    numbers.set_xlabel("number")
    numbers.set_ylabel("difference from 5/31, in %")
    numbers.set_xticks(range(1, 32, 2))

    # How many states draw each ticket.
    lows = [low for low, _, _ in facts["bins"]]
    widths = [high - low + 1 for low, high, _ in facts["bins"]]
    counts = [n for _, _, n in facts["bins"]]
    spread.bar(lows, counts, width=widths, align="edge", color="#7f8c8d", edgecolor="white")
    even = facts["even-count"]
    spread.axvline(even, color="#c0392b", linewidth=1.2, linestyle="--")
    spread.annotate("perfectly even:\n%s / %s\n= %.1f" % (states_text, "{:,}".format(tickets), even),
                    xy=(even, max(counts)), xytext=(60, -30), textcoords="offset points",
                    color="#c0392b", arrowprops={"arrowstyle": "->", "color": "#c0392b"})
    spread.set_title("How many of the %s states draw each of the\n%s possible tickets"
                     % (states_text, "{:,}".format(tickets)))
    spread.set_xlabel("states drawing the ticket (bins of %d)" % widths[0])
    spread.set_ylabel("tickets")

    figure.tight_layout()
    figure.savefig(picture, metadata={"Date": None, "Creator": None})


if __name__ == "__main__":
    main()
