#!/usr/bin/env python3
"""Measures the WebAssembly program under node against the Linux program.

Usage: bench/web_node.py WEB_PROGRAM_JS LINUX_PROGRAM [--runs N]

1. Per-ticket cost through a pipe: 5,000,000 tickets into `cat`, less a run
   of 0 tickets, for each program. The four commands run in turn, round after
   round; the figure is the ratio of the medians' differences, so neither
   start-up counts.
2. Start-up: the median wall time of a run of 0 tickets (prompt, error
   message, pause request) for each.
3. The size of the compiled program: one JavaScript file, the WebAssembly
   inside it as base64.
Needs node.
"""

import argparse
import os

from timing import median_piped_times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("web_program")
    parser.add_argument("linux_program")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    commands = {"web": "node '%s'" % os.path.abspath(args.web_program),
                "linux": "'%s'" % os.path.abspath(args.linux_program)}
    median = median_piped_times(commands, (5_000_000, 0), args.runs)
    per = {name: median[name, 5_000_000] - median[name, 0] for name in commands}
    print("5,000,000 tickets into a pipe, less a 0-ticket run (median of %d):" % args.runs)
    for name in commands:
        print("  %-5s %.3f s (%.3f - %.3f)" % (name, per[name], median[name, 5_000_000],
                                               median[name, 0]))
    print("  ratio %.2f (target <= 2)" % (per["web"] / per["linux"]))
    print("start-up, a 0-ticket run: web %.1f ms, linux %.1f ms, ratio %.0f" % (
        1000 * median["web", 0], 1000 * median["linux", 0], median["web", 0] / median["linux", 0]))
    print("size: %d bytes" % os.path.getsize(args.web_program))


if __name__ == "__main__":
    main()
