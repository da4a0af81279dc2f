#!/usr/bin/env python3
"""Black-box tests: run the built program as a user would and compare bytes.

Usage: blackbox.py --program EXE --fixed-tick-program EXE [--emulator CMD...]
                   [--windows | --web] [--no-memory-checks]
                   [unittest arguments, e.g. a group name]

The fixed-tick program is the same program with its tick count fixed at 1, so
its tickets are known; the shipped program is checked against the system's
uptime instead. Tickets are predicted by an independent rendering of the draw.
"""

import argparse
import fcntl
import os
import pty
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import program_texts
import text_diff
from text_diff import SHIFT_JIS, UTF8, assert_text

FIXED_TICK = 1
# The program's texts as each destination gets them: Shift_JIS for a pipe or
# a file, UTF-8 for a terminal (app/messages.h holds them, and pins the bytes).
PROMPT = program_texts.PROMPT.encode("cp932")
ERROR = program_texts.ERROR.encode("cp932")
PROMPT_UTF8 = program_texts.PROMPT.encode("utf-8")
ERROR_UTF8 = program_texts.ERROR.encode("utf-8")
PAUSE = program_texts.PAUSE.encode("ascii")
TIMEOUT = 60  # seconds; only a hang, or a program at work that never writes, comes near it
# A wait ends once nothing is coming: the program has written nothing and
# used no more than ASLEEP_CPU_SHARE of the time (it is asleep, waiting for
# input, or has ended) for this long, counted from the start of the wait, not
# from the first byte. Every answer here comes within milliseconds natively;
# wine's console and qemu take longer to draw, but not seconds once they have
# drawn, and an emulator that takes seconds to start is at work meanwhile.
STILL_SECONDS = 2.0
# A program waiting on a stream must sleep, not spin: while it waits, its
# CPU time may be at most this share of the wall time. Asleep in poll it
# uses next to none however loaded the machine is (load delays its wake-up,
# it does not make it burn CPU). A program at work, or a wait that spins,
# gets all the CPU the scheduler gives it: a whole core, and still about half
# of one with both cores of a two-core machine busy, five times the bound.
ASLEEP_CPU_SHARE = 0.1

ARGS = None  # filled in by main()


def draw_tickets(seed, count):
    """The draw rule as stated, independent of the program's code."""
    state = seed
    tickets = []
    for _ in range(count):
        held = []
        while len(held) < 5:
            state = (state * 214013 + 2531011) % 2**32
            candidate = ((state >> 16) & 0x7FFF) % 31 + 1
            if candidate not in held:
                held.append(candidate)
        tickets.append(sorted(held))
    return tickets


def line_end():
    return b"\r\n" if ARGS.windows else b"\n"


def ticket_lines(count, seed=FIXED_TICK):
    return b"".join(
        b"".join(b"%02d " % n for n in ticket) + line_end() for ticket in draw_tickets(seed, count)
    )


def peak_resident_kib(pid):
    """The peak resident size of a running process so far, from /proc."""
    with open("/proc/%d/status" % pid) as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))


def peak_kib_at_pause(command, count):
    """The peak resident KiB of the program `command` runs, for `count`
    tickets, read from /proc while it waits at its pause (the parent's rusage
    would count this interpreter's pages too). Only the output's last bytes
    are kept, whatever the count. Raises AssertionError if the output ends
    before the pause, stops for STILL_SECONDS without it, the program asleep
    (it waits for a key after a pause request of other words), or the program then
    exits with a status other than 0. The benchmarks measure with it too
    (bench/measure.py)."""
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        child.stdin.write(b"%d\n" % count)
        child.stdin.flush()
        tail = b""
        still = Stillness(child.pid)
        while not tail.endswith(PAUSE):
            if not select.select([child.stdout], [], [], Stillness.SAMPLE_SECONDS)[0]:
                if still.seconds() >= STILL_SECONDS:
                    raise AssertionError("no pause request: the output stopped at %s" % text_diff.visible(
                        text_diff.decode(tail, SHIFT_JIS)))
                continue
            chunk = child.stdout.read1(1 << 20)
            if not chunk:
                raise AssertionError("output ended before the pause request")
            still.changed()
            tail = (tail + chunk)[-len(PAUSE):]
        peak = peak_resident_kib(child.pid)
        child.stdin.write(b"x\n")
        child.stdin.close()
        if wait_for_exit(child) != 0:
            raise AssertionError("exit status %d" % child.returncode)
        return peak
    finally:
        child.kill()
        child.stdout.close()


def cpu_seconds(pid):
    """User and system CPU time a running process has used so far, from /proc."""
    with open("/proc/%d/stat" % pid) as stat:
        # Fields after the command name, which is in parentheses and may hold blanks.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tree_cpu_seconds(pid):
    """CPU seconds the process `pid` and all its descendants have used so
    far, those that ended and were waited for included; what has gone is
    left out."""
    ticks, pending = 0, [pid]
    while pending:
        process = pending.pop()
        try:
            with open("/proc/%d/stat" % process) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            ticks += sum(int(f) for f in fields[11:15])  # its own and its waited-for children's
            for task in os.listdir("/proc/%d/task" % process):
                with open("/proc/%d/task/%s/children" % (process, task)) as children:
                    pending += [int(child) for child in children.read().split()]
        except (FileNotFoundError, ProcessLookupError):
            pass  # ended meanwhile
    return ticks / os.sysconf("SC_CLK_TCK")


class Stillness:
    """How long nothing has come from the program `pid` (and what it started)
    since a wait began: the caller reports what it sees change; the
    program's CPU time tells whether it is at work meanwhile."""

    # CPU time is counted in ticks of 10 ms: a share of an interval much
    # shorter than this would make one tick look like work.
    SAMPLE_SECONDS = 0.25

    def __init__(self, pid):
        self.pid = pid
        self.since = self.sampled = time.monotonic()
        self.cpu = tree_cpu_seconds(pid)

    def changed(self):
        self.since = time.monotonic()

    def seconds(self):
        """Seconds since the wait began, or since the last change or moment
        of work, whichever came last."""
        now = time.monotonic()
        if now - self.sampled >= self.SAMPLE_SECONDS:
            cpu = tree_cpu_seconds(self.pid)
            if cpu - self.cpu > ASLEEP_CPU_SHARE * (now - self.sampled):
                self.since = now
            self.sampled, self.cpu = now, cpu
        return now - self.since


def wait_for_exit(child):
    """The exit status of `child`, which has been given all it needs to end.
    Fails once it has not ended and has stayed asleep for STILL_SECONDS, or
    after TIMEOUT at work."""
    still, deadline = Stillness(child.pid), time.monotonic() + TIMEOUT
    while child.poll() is None:
        if still.seconds() >= STILL_SECONDS:
            raise AssertionError("the program has not ended; asleep for %.0f s" % STILL_SECONDS)
        if time.monotonic() > deadline:
            raise AssertionError("the program has not ended; at work for %d s" % TIMEOUT)
        time.sleep(0.02)
    return child.returncode


def unread_bytes(fd):
    """How many bytes wait to be read in a pipe."""
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, bytes(4)), sys.byteorder)


def command(program):
    return ARGS.emulator + [program]


def run(program, data, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(command(program), input=data, timeout=TIMEOUT, **kwargs)


ENTRIES = [
    # name, input, tickets (None: the error message)
    ("zero", b"0\nx\n", None),
    ("negative", b"-3\nx\n", None),
    ("one", b"1\nx\n", 1),
    ("letters right after the count", b"2abc\n", 2),
    ("two numbers on one line", b"2 5\n", 2),
    ("an empty line, then blanks", b"\n  3\nx\n", 3),
    ("plus sign", b"+4\nx\n", 4),
    ("2^32 + 1 wraps to one", b"4294967297\nx\n", 1),
    ("2^31 wraps below zero", b"2147483648\nx\n", None),
    ("any number of digits wraps", b"18446744073709551617\nx\n", 1),
    ("letters first", b"abc\n", None),
    ("a sign alone", b"-\n", None),
    ("end of input", b"", None),
    ("end of input in the middle of the count", b"12", 12),
    ("end of input right after a sign", b"+", None),
    ("a thousand tickets", b"1000\nx\n", 1000),
    ("ten thousand tickets, across many flushes", b"10000\nx\n", 10000),
    ("CR LF line ends", b"2\r\nx\r\n", 2),
]


def expected_output(count, prompt=PROMPT, error=ERROR):
    return prompt + (error if count is None else ticket_lines(count)) + PAUSE


class Dialogue(unittest.TestCase):
    """Entries typed through a pipe, as the user would type them."""

    def test_entries(self):
        for name, data, count in ENTRIES:
            with self.subTest(name):
                result = run(ARGS.fixed_tick_program, data)
                assert_text(self, result.stdout, expected_output(count))
                assert_text(self, result.stderr, b"", what="standard error")
                self.assertEqual(result.returncode, 0)

    def test_first_ticket_is_pinned(self):
        result = run(ARGS.fixed_tick_program, b"1\nx\n")
        assert_text(self, result.stdout, PROMPT + b"08 11 12 23 27 " + line_end() + PAUSE)

    def test_left_over_input_answers_the_pause_without_waiting(self):
        # Input stays open: the program must end on what it already has.
        for data in (b"2abc\n", b"2 5\n", b"abc\n", b"1\n\n\nx\n"):
            with self.subTest(data):
                child = subprocess.Popen(
                    command(ARGS.fixed_tick_program),
                    stdin=subprocess.PIPE,
                    stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL,
                )
                child.stdin.write(data)
                child.stdin.flush()
                try:
                    self.assertEqual(wait_for_exit(child), 0)
                finally:
                    child.kill()
                    child.stdin.close()

    def test_arguments_are_ignored(self):
        result = subprocess.run(
            command(ARGS.fixed_tick_program) + ["--help", "7"],
            input=b"1\nx\n",
            capture_output=True,
            timeout=TIMEOUT,
        )
        assert_text(self, result.stdout, expected_output(1))


def read_until(fd, expected, child, seconds=TIMEOUT):
    """Reads from fd, the output of the program `child`, until the bytes read
    end with `expected`. Fails when the output ends first, when nothing has
    come for STILL_SECONDS with the program asleep (counted from the call),
    or after `seconds` of a program at work that never writes it."""
    encoding = UTF8 if os.isatty(fd) else SHIFT_JIS  # what the program writes to each

    def failure(why):
        lines = text_diff.decode(got, encoding).split("\n")
        shown = ["  %s" % text_diff.visible(line) for line in lines[-5:]]
        return AssertionError("%s waiting for %s; the output's %s:\n%s" % (
            why, text_diff.visible(text_diff.decode(expected, encoding)),
            "last lines" if len(lines) > 5 else "lines", "\n".join(shown)))

    got = b""
    still, deadline = Stillness(child.pid), time.monotonic() + seconds
    while not got.endswith(expected):
        if not select.select([fd], [], [], Stillness.SAMPLE_SECONDS)[0]:
            if still.seconds() >= STILL_SECONDS:
                raise failure("nothing %s for %.0f s, the program asleep," % (
                    "more" if got else "at all", STILL_SECONDS))
            if time.monotonic() > deadline:
                raise failure("%d s passed" % seconds)
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the terminal closed
            chunk = b""
        if not chunk:
            raise failure("the output ended")
        got += chunk
        still.changed()
    return got


class Terminal(unittest.TestCase):
    """On a terminal: each question is on the screen before the answer is typed,
    and the Japanese texts arrive as UTF-8, what a Linux terminal shows."""

    def setUp(self):
        if ARGS.windows:
            # Wine's console host redraws a terminal itself (escape sequences,
            # code-page conversion): the bytes on it are wine's, not ours.
            self.skipTest("the emulator owns the terminal")

    def open_terminal(self):
        """A pseudo-terminal: (master, slave); the slave is the caller's to close."""
        master, slave = pty.openpty()
        # Keep line-at-a-time input, but no echo and no output translation, so
        # the bytes read back are the program's own.
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.addCleanup(os.close, master)
        return master, slave

    def spawn(self):
        master, slave = self.open_terminal()
        child = subprocess.Popen(
            command(ARGS.fixed_tick_program), stdin=slave, stdout=slave, stderr=slave
        )
        os.close(slave)
        self.addCleanup(child.kill)
        return master, child

    def test_write_calls_follow_standard_output_alone(self):
        """Blocks into a pipe, a write per line onto a terminal, whatever the
        input is. The kernel counts the write calls (syscw), read while the
        program waits at its pause."""
        def write_calls(pid):
            with open("/proc/%d/io" % pid) as io:
                return next(int(line.split()[1]) for line in io if line.startswith("syscw:"))

        # The count typed at a terminal, the tickets into a pipe.
        master, slave = self.open_terminal()
        child = subprocess.Popen(command(ARGS.fixed_tick_program), stdin=slave,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.close(slave)
        self.addCleanup(child.stdout.close)
        self.addCleanup(child.kill)
        read_until(child.stdout.fileno(), PROMPT, child)
        os.write(master, b"10000\n")
        read_until(child.stdout.fileno(), PAUSE, child)
        into_pipe = write_calls(child.pid)
        os.write(master, b"x\n")
        self.assertEqual(wait_for_exit(child), 0)
        # The prompt, 160,000 bytes in 64 KiB blocks, the pause request; under
        # node also node's own writes to its event descriptors (strace shows
        # four at most), which the kernel counts with the program's.
        runtime_writes = 4 if ARGS.web else 0
        self.assertLessEqual(into_pipe, 6 + runtime_writes, "write calls for 10,000 tickets into a pipe")

        # The count from a pipe, the tickets onto a terminal.
        master, slave = self.open_terminal()
        child = subprocess.Popen(command(ARGS.fixed_tick_program), stdin=subprocess.PIPE,
                                 stdout=slave, stderr=subprocess.DEVNULL)
        os.close(slave)
        self.addCleanup(child.kill)
        child.stdin.write(b"1000\n")
        child.stdin.flush()
        read_until(master, PAUSE, child)
        onto_terminal = write_calls(child.pid)
        child.stdin.write(b"x\n")
        child.stdin.close()
        self.assertEqual(wait_for_exit(child), 0)
        self.assertGreaterEqual(onto_terminal, 1000, "write calls for 1,000 tickets onto a terminal")

    def test_prompt_tickets_and_a_pause_that_waits_for_a_real_key(self):
        master, child = self.spawn()
        assert_text(self, read_until(master, PROMPT_UTF8, child), PROMPT_UTF8, UTF8)
        os.write(master, b"3\n")
        assert_text(self, read_until(master, PAUSE, child), ticket_lines(3) + PAUSE, UTF8)
        os.write(master, b"\n")
        os.write(master, b"   \n")
        time.sleep(0.5)
        self.assertIsNone(child.poll(), "empty lines must not end the pause")
        os.write(master, b"k\n")
        self.assertEqual(wait_for_exit(child), 0)

    def test_entries_typed_at_the_prompt(self):
        # Every entry of the pipe table, typed once the prompt shows.
        for name, data, count in ENTRIES:
            with self.subTest(name):
                master, child = self.spawn()
                read_until(master, PROMPT_UTF8, child)
                os.write(master, data)
                if not data.endswith(b"\n"):
                    # Ctrl-D hands over a partial line; at a line's start it
                    # is the end of input.
                    os.write(master, b"\x04" if not data else b"\x04\x04")
                assert_text(self, read_until(master, PAUSE, child),
                            expected_output(count, PROMPT_UTF8, ERROR_UTF8)[len(PROMPT_UTF8):], UTF8)
                try:
                    os.write(master, b"x\n")  # for the entries that leave the pause waiting
                except OSError:
                    pass  # the program has ended, and its terminal with it
                self.assertEqual(wait_for_exit(child), 0)

    def test_error_then_pause_on_one_line(self):
        master, child = self.spawn()
        read_until(master, PROMPT_UTF8, child)
        os.write(master, b"0\n")
        assert_text(self, read_until(master, PAUSE, child), ERROR_UTF8 + PAUSE, UTF8)
        os.write(master, b"1\n")
        self.assertEqual(wait_for_exit(child), 0)

    def test_end_of_input_typed_at_the_prompt(self):
        master, child = self.spawn()
        read_until(master, PROMPT_UTF8, child)
        os.write(master, b"\x04")  # Ctrl-D: the end of input on a terminal
        assert_text(self, read_until(master, PAUSE, child), ERROR_UTF8 + PAUSE, UTF8)
        self.assertEqual(wait_for_exit(child), 0)


def screen_tickets(count):
    """The fixed-tick program's ticket lines as a screen shows them."""
    return ["".join("%02d " % n for n in ticket).rstrip() for ticket in draw_tickets(FIXED_TICK, count)]


class Screen(unittest.TestCase):
    """What a person sees: the program in a UTF-8 terminal (tmux), answers typed
    as keys, the screen read back as characters. Runs for both builds; under
    wine the program talks to wine's console, which draws on the terminal."""

    PROMPT = program_texts.PROMPT
    ERROR = program_texts.ERROR
    PAUSE = program_texts.PAUSE

    # name, keys typed after the prompt shows (each string then Enter, or a
    # tmux key name such as C-d), the screen expected once the program ended
    ROWS = [
        ("a count", ["3", "x"], [PROMPT + "3"] + screen_tickets(3) + [PAUSE + "x"]),
        ("zero", ["0", "x"], [PROMPT + "0", ERROR + PAUSE + "x"]),
        ("below zero", ["-2", "x"], [PROMPT + "-2", ERROR + PAUSE + "x"]),
        # The letters are still unread: they answer the pause at once.
        ("letters", ["abc"], [PROMPT + "abc", ERROR + PAUSE]),
        ("empty lines before the pause answer", ["1", "", "   ", "k"],
         [PROMPT + "1"] + screen_tickets(1) + [PAUSE, "", "k"]),
        ("end of input at the prompt", ["C-d"], [PROMPT + ERROR + PAUSE]),
    ]

    def setUp(self):
        # A server of our own, so that only what this test started is killed.
        self.socket = "quickpick-test-%d" % os.getpid()
        self.scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.scratch)
        config = os.path.join(self.scratch, "tmux.conf")
        with open(config, "w") as f:
            f.write("set -g remain-on-exit on\n")  # the screen stays to be read
        self.tmux_base = ["tmux", "-u", "-f", config, "-L", self.socket]
        self.addCleanup(subprocess.run, self.tmux_base + ["kill-server"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        environment = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm")
        environment.pop("TMUX", None)
        self.environment = environment

    def tmux(self, *arguments):
        return subprocess.run(self.tmux_base + list(arguments), env=self.environment,
                              capture_output=True, text=True, check=True, timeout=TIMEOUT).stdout

    def start(self, session):
        # The shell records the status: tmux's own record of it is lost now
        # and then when a program ends right after its last output.
        status_file = os.path.join(self.scratch, session)
        self.tmux("new-session", "-d", "-x", "80", "-y", "24", "-s", session,
                  "%s; echo $? >%s" % (shlex.join(command(ARGS.fixed_tick_program)),
                                       shlex.quote(status_file)))
        return status_file

    def screen(self, session):
        # From the start of the history: tmux scrolls a line off the screen
        # to announce that the program has ended.
        text = self.tmux("capture-pane", "-p", "-S", "-", "-t", session)
        lines = [line.rstrip() for line in text.split("\n") if not line.startswith("Pane is dead")]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def pane_pid(self, session):
        """The shell that runs the program in the session's pane."""
        return int(self.tmux("display-message", "-p", "-t", session, "#{pane_pid}"))

    def wait_for(self, session, condition, what):
        """Waits until condition() holds; fails once the screen has stayed the
        same, the program asleep, for STILL_SECONDS from the call."""
        still, deadline = Stillness(self.pane_pid(session)), time.monotonic() + TIMEOUT
        before = self.screen(session)
        while not condition():
            now = self.screen(session)
            if now != before:
                before = now
                still.changed()
            if still.seconds() >= STILL_SECONDS or time.monotonic() > deadline:
                raise AssertionError("waited for %s; the screen holds %r" % (what, now))
            time.sleep(0.05)

    # How long the screen must stay the same once the program has ended: tmux
    # may draw the last output a moment after the program ends.
    ENDED_SETTLE_SECONDS = 0.5

    def wait_for_screen(self, session, expected, status_file, what="the screen"):
        """Waits until the screen holds the lines `expected`. Fails, saying how
        the two differ, once the screen has stayed the same, the program
        asleep, for STILL_SECONDS from the call, or ENDED_SETTLE_SECONDS after
        the program ended: no more is coming."""
        still, deadline = Stillness(self.pane_pid(session)), time.monotonic() + TIMEOUT
        before = None
        while True:
            now = self.screen(session)
            if now == expected:
                return
            if now != before:
                before = now
                still.changed()
            ended = self.exit_status(status_file) is not None
            quiet = still.seconds()
            if quiet >= STILL_SECONDS or (ended and quiet >= self.ENDED_SETTLE_SECONDS) or (
                    time.monotonic() > deadline):
                why = ("the program ended" if ended else "the screen stayed the same for %.0f s" % quiet
                       if quiet >= STILL_SECONDS else "%d s passed" % TIMEOUT)
                self.fail("%s; %s" % (why, text_diff.describe(
                    "\n".join(expected), "\n".join(now), what=what)))
            time.sleep(0.05)

    def wait_until_quiet(self, session, seconds=0.3):
        """Waits until the screen has not changed for `seconds`."""
        deadline = time.monotonic() + TIMEOUT
        before = self.screen(session)
        while True:
            time.sleep(seconds)
            now = self.screen(session)
            if now == before or time.monotonic() > deadline:
                return
            before = now

    @staticmethod
    def exit_status(status_file):
        """The program's exit status, or None while it runs."""
        try:
            with open(status_file) as f:
                status = f.read()
        except FileNotFoundError:
            return None
        return int(status) if status.endswith("\n") else None

    def test_what_a_person_sees(self):
        for number, (name, keys, expected) in enumerate(self.ROWS):
            with self.subTest(name):
                if ARGS.windows and "C-d" in keys:
                    # Wine's console swallows Ctrl-Z then Enter, the end of
                    # input on a Windows console, and passes no other.
                    self.skipTest("no end of input can be typed at wine's console")
                session = "s%d" % number
                status_file = self.start(session)
                self.wait_for_screen(session, [self.PROMPT], status_file, "the prompt's screen")
                for key in keys:
                    # Type as a person does, once the screen has settled: wine's
                    # console echoes a key typed before the program reads twice.
                    self.wait_until_quiet(session)
                    if key.startswith("C-"):
                        self.tmux("send-keys", "-t", session, key)
                    else:
                        self.tmux("send-keys", "-t", session, "-l", "--", key)
                        self.tmux("send-keys", "-t", session, "Enter")
                    if key == "":
                        time.sleep(0.5)
                        self.assertIsNone(self.exit_status(status_file),
                                          "empty lines must not end the pause")
                # The program may end before tmux has drawn its last output.
                self.wait_for_screen(session, expected, status_file)
                self.wait_for(session, lambda: self.exit_status(status_file) is not None, "the exit")
                self.assertEqual(self.exit_status(status_file), 0)


class Failures(unittest.TestCase):
    """Whatever becomes of the streams, no crash, no hang, status 0, no stderr."""

    def check(self, result, stdout=b""):
        self.assertEqual(result.returncode, 0)
        assert_text(self, result.stderr, b"", what="standard error")
        if result.stdout is not None:
            assert_text(self, result.stdout, stdout)

    def test_full_disk(self):
        with open("/dev/full", "wb") as full:
            self.check(run(ARGS.program, b"100000\nx\n", stdout=full))

    def test_output_closed(self):
        # The descriptor is closed after the pipes are set up, before exec.
        result = run(ARGS.program, b"100000\nx\n", stdout=None,
                     preexec_fn=lambda: os.close(1))
        self.check(result)

    def test_input_closed(self):
        result = run(ARGS.fixed_tick_program, None, stdin=None,
                     preexec_fn=lambda: os.close(0))
        self.check(result, PROMPT + ERROR + PAUSE)

    def test_input_empty(self):
        result = run(ARGS.fixed_tick_program, None, stdin=subprocess.DEVNULL)
        self.check(result, PROMPT + ERROR + PAUSE)

    def test_a_gigabyte_of_white_space_before_the_count(self):
        child = subprocess.Popen(command(ARGS.fixed_tick_program), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(child.kill)

        def feed():
            blanks = b" \t\n\r" * (1 << 18)  # 1 MiB
            try:
                for _ in range(1024):
                    child.stdin.write(blanks)
                child.stdin.write(b"3\n")
                child.stdin.flush()
            except BrokenPipeError:
                pass  # the program ended early: the output check reports it

        feeder = threading.Thread(target=feed)
        feeder.start()
        # Silent while it reads the blanks, but at work: the wait goes on.
        output = read_until(child.stdout.fileno(), PROMPT, child)
        output += read_until(child.stdout.fileno(), PAUSE, child)
        feeder.join()
        if ARGS.memory_checks:
            self.assertLess(peak_resident_kib(child.pid), 10 * 1024, "peak resident KiB")
        child.stdin.close()
        self.assertEqual(wait_for_exit(child), 0)
        assert_text(self, output, PROMPT + ticket_lines(3) + PAUSE)

    @staticmethod
    def wait_with_usage(child):
        """Waits for the child: its exit status and the CPU seconds it used."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid:
                child.returncode = os.waitstatus_to_exitcode(status)
                return child.returncode, usage.ru_utime + usage.ru_stime
            if time.monotonic() > deadline:
                child.kill()
                raise AssertionError("the program did not end")
            time.sleep(0.01)

    def test_reader_gone_while_two_billion_tickets_are_asked_for(self):
        # The reader takes 100 bytes and leaves: the program must stop drawing
        # at once. The bound is work, not time: it may use less CPU than
        # drawing ten million tickets for a reader who stays, a two-hundredth
        # of what two billion for nobody would take, on any machine.
        child = subprocess.Popen(command(ARGS.program), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        child.stdin.write(b"2000000000\nx\n")
        child.stdin.close()
        self.assertEqual(len(child.stdout.read(100)), 100)
        child.stdout.close()
        status, reader_gone = self.wait_with_usage(child)
        self.assertEqual(status, 0)
        assert_text(self, child.stderr.read(), b"", what="standard error")
        child.stderr.close()

        reference = subprocess.Popen(command(ARGS.program), stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        reference.stdin.write(b"10000000\nx\n")
        reference.stdin.close()
        _, ten_million = self.wait_with_usage(reference)
        self.assertLess(reader_gone, ten_million, "CPU seconds once the reader went, "
                        "against ten million tickets drawn for a reader")

    def assert_asleep(self, child, seconds, what):
        """Lets `seconds` pass while the child waits; fails if it used more
        than its share of CPU meanwhile. Under an emulator the child is the emulator's process running the
        program (qemu-user, or wine's loader for the .exe), so its time is the
        program's; what wineserver spends on the .exe's behalf is not counted."""
        before = cpu_seconds(child.pid)
        time.sleep(seconds)
        used = cpu_seconds(child.pid) - before
        self.assertIsNone(child.poll(), "the program ended while it should wait (%s)" % what)
        print("CPU while waiting (%s): %.2f s in %.1f s" % (what, used, seconds), file=sys.stderr)
        self.assertLessEqual(used, ASLEEP_CPU_SHARE * seconds,
                             "CPU seconds used in %.1f s of waiting (%s)" % (seconds, what))

    def test_non_blocking_output_read_late(self):
        # Standard output arrives non-blocking (its flags are shared with the
        # parent) and its reader starts a second late, then reads slowly:
        # writes would block or come back short, and every line and the pause
        # request must still arrive, the program asleep while it waits for the
        # reader.
        count = 100_000
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        child = subprocess.Popen(command(ARGS.fixed_tick_program), stdin=subprocess.PIPE,
                                 stdout=write_end, stderr=subprocess.PIPE)
        os.close(write_end)
        self.addCleanup(os.close, read_end)
        self.addCleanup(child.stderr.close)
        self.addCleanup(child.kill)
        child.stdin.write(b"%d\nx\n" % count)
        child.stdin.close()
        # Once the pipe is full, every write would block.
        deadline = time.monotonic() + TIMEOUT
        while unread_bytes(read_end) < 60_000:  # of 65,536
            self.assertLess(time.monotonic(), deadline, "the pipe never filled")
            self.assertIsNone(child.poll(), "the program ended before the pipe filled")
            time.sleep(0.01)
        self.assert_asleep(child, 1.0, "a full pipe")
        # The reader takes a few KiB at a time, so a write of a whole block
        # finds room for part of it: the rest must follow, not be lost.
        output = b""
        while not output.endswith(PAUSE):
            chunk = os.read(read_end, 3000)
            self.assertTrue(chunk, "output ended before the pause request")
            output += chunk
        self.assertEqual(wait_for_exit(child), 0)
        assert_text(self, child.stderr.read(), b"", what="standard error")
        assert_text(self, output, expected_output(count))

    # How late an answer on a non-blocking input may be taken: the Linux and
    # Windows programs wait in poll and take it at once; the runner under node
    # sleeps at most 50 ms between tries. Ten times that leaves room for a
    # loaded machine and an emulator, and is still far below a sleep of
    # seconds.
    LATE_ANSWER_BOUND = 0.5

    def test_non_blocking_input_answered_late(self):
        # Standard input arrives non-blocking and empty: that is not the end
        # of input; the answers, typed late, must be waited for.
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)
        child = subprocess.Popen(command(ARGS.fixed_tick_program), stdin=read_end,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(read_end)
        self.addCleanup(child.stdout.close)
        self.addCleanup(child.stderr.close)
        self.addCleanup(child.kill)
        # Each question is written before the program waits for its answer.
        # The first answer comes late enough that a wait which slept ever
        # longer (to seconds) would be asleep when it comes, and must still be
        # taken within LATE_ANSWER_BOUND.
        output = read_until(child.stdout.fileno(), PROMPT, child)
        self.assert_asleep(child, 4.2, "no count yet")
        os.write(write_end, b"3\n")
        answered = time.monotonic()
        output += read_until(child.stdout.fileno(), PAUSE, child)
        self.assertLess(time.monotonic() - answered, self.LATE_ANSWER_BOUND,
                        "seconds from the answer to the tickets")
        self.assert_asleep(child, 0.5, "no key yet")
        os.write(write_end, b"x\n")
        os.close(write_end)
        self.assertEqual(wait_for_exit(child), 0)
        assert_text(self, child.stderr.read(), b"", what="standard error")
        assert_text(self, output, expected_output(3))

    @staticmethod
    def stop_and_continue(child):
        """Stops the child and continues it; False if it had already ended."""
        os.kill(child.pid, signal.SIGSTOP)
        # Continuing before the stop has taken effect would cancel it.
        _, status = os.waitpid(child.pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            child.returncode = os.waitstatus_to_exitcode(status)
            return False
        os.kill(child.pid, signal.SIGCONT)
        return True

    def test_stopped_and_continued_while_blocked_writing(self):
        # The reader takes a few KiB at a time, so the program is blocked part
        # way through writing a block into a full pipe; each stop (as Ctrl-Z
        # does) then ends that write with a short count. The rest must follow,
        # not the start again.
        count = 50_000
        child = subprocess.Popen(command(ARGS.fixed_tick_program), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(child.stdout.close)
        self.addCleanup(child.kill)
        child.stdin.write(b"%d\nx\n" % count)
        child.stdin.close()
        output = b""
        stops = 0
        while not output.endswith(PAUSE):
            if child.returncode is None and self.stop_and_continue(child):
                stops += 1
            chunk = os.read(child.stdout.fileno(), 3000)
            self.assertTrue(chunk, "output ended before the pause request")
            output += chunk
        self.assertEqual(wait_for_exit(child), 0)
        self.assertGreater(stops, 100)
        assert_text(self, output, expected_output(count))


class Seed(unittest.TestCase):
    """The shipped program seeds from the milliseconds since the system started,
    time spent suspended included; the WebAssembly one, which cannot know
    that, from the clock's milliseconds since 1970."""

    def check_seeded_within(self, prefix, offset_ms=0, slack=0):
        """Runs the shipped program after `prefix`; its tickets must come from a
        tick count between the boot-time clock before and after the run (moved
        by `offset_ms`, with `slack` either side)."""
        clock = time.CLOCK_REALTIME if ARGS.web else time.CLOCK_BOOTTIME

        def uptime_ms():
            return time.clock_gettime_ns(clock) // 1_000_000 + offset_ms

        before = uptime_ms() - slack
        result = subprocess.run(prefix + command(ARGS.program), input=b"3\nx\n",
                                capture_output=True, timeout=TIMEOUT)
        after = uptime_ms() + slack
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout[len(PROMPT):-len(PAUSE)]
        matches = [s for s in range(before, after + 1)
                   if ticket_lines(3, s % 2**32) == lines]
        self.assertTrue(matches, "no tick count in [%d, %d] explains the lines:\n%s" % (
            before, after, text_diff.decode(lines, SHIFT_JIS)))

    def test_seed_is_the_tick_count_at_start(self):
        # Wine keeps its own count, close to but not on the system's: give
        # it some slack.
        self.check_seeded_within([], slack=2000 if ARGS.windows else 0)

    def test_seed_counts_time_spent_suspended(self):
        # A time namespace whose boot-time clock is ahead of the monotonic
        # one, as after a suspend (root only, as CI runs).
        if ARGS.windows:
            self.skipTest("wine keeps the tick count itself")
        if ARGS.web:
            self.skipTest("the WebAssembly program's seed is the clock since 1970, "
                          "which no time namespace moves")
        offset_s = 1_000_000
        namespace = ["unshare", "--time", "--boottime", str(offset_s)]
        if shutil.which("unshare") is None or subprocess.run(
                namespace + ["true"], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("no time namespace can be made here (needs root)")
        self.check_seeded_within(namespace, offset_ms=offset_s * 1000)


class Memory(unittest.TestCase):
    """Memory stays the same for any count."""

    def test_ten_million_tickets_in_constant_memory(self):
        if ARGS.web:
            # node's own memory dwarfs the program's (about 47 MiB), yet must
            # not grow with the count: the runner keeps nothing it has written.
            # 160 MB of tickets kept would show; node's heap settling, a few
            # MiB at most, may.
            small = peak_kib_at_pause(ARGS.emulator + [ARGS.program], 100_000)
            large = peak_kib_at_pause(ARGS.emulator + [ARGS.program], 10_000_000)
            self.assertLess(large - small, 8 * 1024, "peak KiB growth from 1e5 to 1e7 tickets")
            return
        if not ARGS.memory_checks:
            self.skipTest("the program's own memory cannot be told apart here")
        self.assertLess(peak_kib_at_pause([ARGS.program], 10_000_000), 10 * 1024, "peak resident KiB")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--fixed-tick-program", required=True)
    parser.add_argument("--emulator", nargs="*", default=[])
    parser.add_argument("--windows", action="store_true",
                        help="the Windows program under wine: CR LF line ends, wine's "
                             "console on a terminal, wine's own tick count")
    parser.add_argument("--web", action="store_true",
                        help="the WebAssembly program under node: seeded from the clock's "
                             "milliseconds since 1970, not the time since start-up")
    parser.add_argument("--no-memory-checks", dest="memory_checks", action="store_false",
                        help="under an emulator or sanitizers, whose memory is not the program's")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
