#!/usr/bin/env python3
"""Measures the program's four throughput figures and prints them as a table.

Usage: bench/measure.py PROGRAM [--static STATIC_PROGRAM] [--runs N]

1. Instructions per ticket: callgrind's count for 1,000,000 tickets to
   /dev/null, less a run of 0 tickets, over 1,000,000.
2. 20 million tickets through a pipe, against cat pushing the same bytes
   through the same kind of pipe from a file: median wall times of runs taken
   in turn, and the median of the paired ratios.
3. Start-up: callgrind's count for a run with a count of 0, against a minimal
   C program (bench/minimal.c) that writes a prompt and reads an integer;
   with --static, also the statically linked program of the tarballs.
4. Peak resident memory for 1,000 and for 100,000,000 tickets, read from
   /proc while the program waits at its pause request, with address-space
   randomisation off. They may differ only by the part of the 64 KiB output
   buffer that 1,000 tickets leave untouched.
Needs valgrind and a C compiler.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from blackbox import peak_kib_at_pause  # noqa: E402


def instructions(program, count):
    """Instructions the program executes for `count` tickets, output discarded."""
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program],
        input=b"%d\nx\n" % count, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(re.search(rb"Collected : (\d+)", result.stderr).group(1))


def wall(command):
    start = time.perf_counter()
    subprocess.run(["sh", "-c", command], check=True)
    return time.perf_counter() - start


def peak_kib(program, count):
    """Peak resident KiB, read while the program waits for its last entry.

    Address-space randomisation is turned off for the run: it moves the peak
    by up to a hundred KiB from run to run, which would hide the comparison.
    """
    return peak_kib_at_pause(["setarch", "--addr-no-randomize", program], count)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--static", help="the statically linked build of the same program")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    rows = []

    per_ticket = (instructions(program, 1_000_000) - instructions(program, 0)) / 1_000_000
    rows.append(("instructions per ticket", "%.1f" % per_ticket, "<= 120", "", per_ticket <= 120))

    with tempfile.TemporaryDirectory() as scratch:
        tickets = os.path.join(scratch, "tickets")
        with open(tickets, "wb") as out:
            subprocess.run([program], input=b"20000000\nx\n", stdout=out, check=True)
        ours_command = "printf '20000000\\nx\\n' | '%s' | cat > /dev/null" % program
        cat_command = "cat '%s' | cat > /dev/null" % tickets
        ours, cats = [], []
        for _ in range(args.runs):
            ours.append(wall(ours_command))
            cats.append(wall(cat_command))
        ratio = statistics.median(a / b for a, b in zip(ours, cats))
        rows.append(("20M tickets through a pipe / cat", "%.2f (%.3f s)" % (ratio, statistics.median(ours)),
                     "<= 1.3", "cat %.3f s" % statistics.median(cats), ratio <= 1.3))

        minimal = os.path.join(scratch, "minimal")
        subprocess.run(["cc", "-O2", "-o", minimal, os.path.join(HERE, "minimal.c")], check=True)
        start, yardstick = instructions(program, 0), instructions(minimal, 0)
        rows.append(("start-up instructions / minimal C", "%.2f (%d)" % (start / yardstick, start),
                     "<= 1.2", "C %d" % yardstick, start <= 1.2 * yardstick))
        if args.static:
            static_start = instructions(os.path.abspath(args.static), 0)
            rows.append(("start-up instructions, static / minimal C",
                         "%.2f (%d)" % (static_start / yardstick, static_start),
                         "<= 1.2", "C %d" % yardstick, static_start <= 1.2 * yardstick))

    # 1,000 tickets (16,000 bytes) reach only part of the 64 KiB output
    # buffer; any larger count reaches all of it and nothing more.
    small, large = peak_kib(program, 1_000), peak_kib(program, 100_000_000)
    rows.append(("peak KiB, 1,000 / 100,000,000 tickets", "%d / %d" % (small, large),
                 "equal but for the 64 KiB buffer", "", 0 <= large - small <= 64))

    print("| figure | measured | target | reference | met |")
    print("|---|---|---|---|---|")
    for name, measured, target, reference, met in rows:
        print("| %s | %s | %s | %s | %s |" % (name, measured, target, reference, "yes" if met else "NO"))


if __name__ == "__main__":
    main()
