#!/usr/bin/env python3
"""Measures the Windows program under wine against the Linux program.

Usage: bench/windows_pipe.py EXE LINUX_PROGRAM [--runs N]
       (with WINEPREFIX set to a prefix that exists, e.g. build/windows/wineprefix)

1. Per-ticket cost through a pipe: 5,000,000 tickets into `cat`, less a run
   of 0 tickets, for the .exe under wine and for the Linux program. The four
   commands run in turn, round after round; the figure is the ratio of the
   medians' differences, so neither start-up (wine's is tens of ms) counts.
2. Write calls for 1,000,000 tickets into a pipe: strace's count of write(2)
   calls on the descriptor that carried the tickets (wine also writes to its
   server; those are left out).
A persistent wine server is started for the run and stopped after it. Needs
wine and strace.
"""

import argparse
import collections
import os
import re
import subprocess
import tempfile

from timing import median_piped_times, piped, wall


def ticket_writes(program, count):
    """write(2) calls on the descriptor that carried the most bytes."""
    with tempfile.NamedTemporaryFile(mode="r") as trace:
        subprocess.run(["sh", "-c", "printf '%d\\nx\\n' | strace -f -e trace=write -o %s %s | cat > /dev/null"
                        % (count, trace.name, program)], check=True)
        calls, sizes = collections.Counter(), collections.Counter()
        for line in trace:
            match = re.search(r"write\((\d+),.* = (\d+)$", line)
            if match:
                calls[match[1]] += 1
                sizes[match[1]] += int(match[2])
    descriptor = max(sizes, key=sizes.get)
    return calls[descriptor], sizes[descriptor]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("linux_program")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    exe = "wine '%s'" % os.path.abspath(args.exe)
    linux = "'%s'" % os.path.abspath(args.linux_program)

    subprocess.run(["wineserver", "-p"])  # fails harmlessly if one is running
    try:
        wall(piped(exe, 0))  # the server's first client starts its services
        commands = {"exe": exe, "linux": linux}
        median = median_piped_times(commands, (5_000_000, 0), args.runs)
        per_exe = median["exe", 5_000_000] - median["exe", 0]
        per_linux = median["linux", 5_000_000] - median["linux", 0]
        print("5,000,000 tickets into a pipe, less a 0-ticket run (median of %d):" % args.runs)
        print("  .exe under wine %.3f s (%.3f - %.3f)" % (per_exe, median["exe", 5_000_000], median["exe", 0]))
        print("  Linux program   %.3f s (%.3f - %.3f)" % (per_linux, median["linux", 5_000_000],
                                                          median["linux", 0]))
        print("  ratio %.2f (target <= 1.2)" % (per_exe / per_linux))
        for name, program in commands.items():
            calls, size = ticket_writes(program, 1_000_000)
            print("1,000,000 tickets, %s: %d write calls, %d bytes" % (name, calls, size))
    finally:
        subprocess.run(["wineserver", "-k"])


if __name__ == "__main__":
    main()
