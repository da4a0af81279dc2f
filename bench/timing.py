"""What the benchmark scripts time: whole commands through a shell."""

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
