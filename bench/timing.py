"""What the benchmark scripts time: whole commands through a shell."""

import collections
import statistics
import subprocess
import time


def wall(command):
    """Seconds the shell command took, from start to exit."""
    start = time.perf_counter()
    subprocess.run(["sh", "-c", command], check=True)
    return time.perf_counter() - start


def piped(program, count):
    """The program asked for `count` tickets, its output through a pipe into cat."""
    return "printf '%d\\nx\\n' | %s | cat > /dev/null" % (count, program)


def median_piped_times(commands, counts, runs):
    """Median wall seconds of each command (name -> program) asked for each
    count, through a pipe: {(name, count): seconds}. The commands run in turn,
    round after round, so a drift of the machine's speed touches them alike."""
    times = collections.defaultdict(list)
    for _ in range(runs):
        for name, program in commands.items():
            for count in counts:
                times[name, count].append(wall(piped(program, count)))
    return {key: statistics.median(values) for key, values in times.items()}
