"""A tool's peak resident memory on one input, against the figure its head
states, for the tests that run each reader of a download at its worst case
(the tool's own figure is read from its head, so it is written once).
"""
import os
import re
import subprocess


def stated_mib(tool):
    """The N of "under N MiB resident" at the head of TOOL (a path), however
    the words are broken over lines."""
    with open(tool, encoding="utf-8") as file:
        head = " ".join(file.read(16384).split())
    found = re.findall(r"under ([0-9]+) MiB resident", head)
    if len(found) != 1:
        raise SystemExit(f"{tool}: its head states no one figure 'under N MiB resident' ({found})")
    return int(found[0])


# Started from a small process of its own: the kernel counts into a
# process's peak what the process it was forked from held at the fork (and
# keeps it across exec), so a test holding its fixtures would count them.
LAUNCHER = """import os, sys
pid = os.fork()
if not pid:
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
os.write(int(sys.argv[1]), b"%d %d" % (os.waitstatus_to_exitcode(status), usage.ru_maxrss))
"""


def peak_run(command, **options):
    """(status, output, peak resident KiB) of COMMAND (its first word a
    path), run to its end with its output (stderr too) read whole: the peak
    is the kernel's count for the process and the children it waited for
    (wait4's ru_maxrss)."""
    report, writer = os.pipe()
    try:
        result = subprocess.run(["/usr/bin/python3", "-c", LAUNCHER, str(writer), *command], pass_fds=(writer,),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                **options)
        os.close(writer)
        writer = None
        with os.fdopen(report, "rb") as file:
            report = None
            status, peak = (int(word) for word in file.read().split())
    finally:
        for fd in (report, writer):
            if fd is not None:
                os.close(fd)
    return status, result.stdout.decode("utf-8", "replace"), peak


def row(label, tool, command, expected, **options):
    """Runs COMMAND (TOOL's) and prints "ok: LABEL ..." or what failed; True
    when it ended with EXPECTED and its peak stayed under TOOL's figure."""
    figure = stated_mib(tool)
    status, output, peak = peak_run(command, **options)
    last = " / ".join(line for line in output.splitlines() if line.startswith(("DIFFERS", "NOT")))[:300] or (output.strip().splitlines() or [""])[-1][:200]
    if status != expected or peak >= figure << 10 or "Traceback" in output:
        print(f"FAILED: {label}: status {status}, not {expected}, or a peak of {peak / 1024:.1f} MiB resident, "
              f"not under the {figure} MiB its head states: {last}")
        return False
    print(f"ok: {label}: {peak / 1024:.1f} MiB resident at its peak, under {figure} MiB: {last}")
    return True
