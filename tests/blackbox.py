#!/usr/bin/env python3
"""Black-box tests: run the built program as a user would and compare bytes.

Usage: blackbox.py --program EXE --fixed-tick-program EXE [--emulator CMD...]
                   [--crlf] [--no-memory-checks] [--utf8-messages]
                   [unittest arguments, e.g. a group name]

The fixed-tick program is the same program with its tick count fixed at 1, so
its tickets are known; the shipped program is checked against the system's
uptime instead. Tickets are predicted by an independent rendering of the draw.
"""

import argparse
import os
import pty
import select
import subprocess
import sys
import termios
import threading
import time
import unittest

FIXED_TICK = 1
PROMPT = bytes.fromhex("89BD8CFB82C582B782A93A")  # 何口ですか: in Shift_JIS
ERROR = bytes.fromhex("83478389815B82C582B7")  # エラーです in Shift_JIS
PROMPT_UTF8 = bytes.fromhex("E4BD95E58FA3E381A7E38199E3818B3A")  # 何口ですか: in UTF-8
ERROR_UTF8 = bytes.fromhex("E382A8E383A9E383BCE381A7E38199")  # エラーです in UTF-8
PAUSE = b"Please press any key."
TIMEOUT = 60  # seconds; only a hang comes near it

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
    return b"\r\n" if ARGS.crlf else b"\n"


def ticket_lines(count, seed=FIXED_TICK):
    return b"".join(
        b"".join(b"%02d " % n for n in ticket) + line_end() for ticket in draw_tickets(seed, count)
    )


def peak_resident_kib(pid):
    """The peak resident size of a running process so far, from /proc."""
    with open("/proc/%d/status" % pid) as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))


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


def expected_output(count):
    return PROMPT + (ERROR if count is None else ticket_lines(count)) + PAUSE


class Dialogue(unittest.TestCase):
    """Entries typed through a pipe, as the user would type them."""

    def test_entries(self):
        for name, data, count in ENTRIES:
            with self.subTest(name):
                result = run(ARGS.fixed_tick_program, data)
                self.assertEqual(result.stdout, expected_output(count))
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 0)

    def test_first_ticket_is_pinned(self):
        result = run(ARGS.fixed_tick_program, b"1\nx\n")
        self.assertEqual(result.stdout, PROMPT + b"08 11 12 23 27 " + line_end() + PAUSE)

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
                    self.assertEqual(child.wait(TIMEOUT), 0)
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
        self.assertEqual(result.stdout, expected_output(1))


def read_until(fd, expected, seconds=TIMEOUT):
    """Reads from fd until the bytes read end with `expected`."""
    got = b""
    deadline = time.monotonic() + seconds
    while not got.endswith(expected):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError("waited for %r, got %r" % (expected, got))
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the terminal closed
            chunk = b""
        if not chunk:
            raise AssertionError("output ended waiting for %r, got %r" % (expected, got))
        got += chunk
    return got


class Terminal(unittest.TestCase):
    """On a terminal: each question is on the screen before the answer is typed."""

    def setUp(self):
        if ARGS.emulator:
            # Wine's console host redraws a terminal itself (escape sequences,
            # code-page conversion): the bytes on it are wine's, not ours.
            self.skipTest("the emulator owns the terminal")

    def spawn(self):
        master, slave = pty.openpty()
        # Keep line-at-a-time input, but no echo and no output translation, so
        # the bytes read back are the program's own.
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        child = subprocess.Popen(
            command(ARGS.fixed_tick_program), stdin=slave, stdout=slave, stderr=slave
        )
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(child.kill)
        return master, child

    def test_prompt_tickets_and_a_pause_that_waits_for_a_real_key(self):
        master, child = self.spawn()
        self.assertEqual(read_until(master, PROMPT), PROMPT)
        os.write(master, b"3\n")
        self.assertEqual(read_until(master, PAUSE), ticket_lines(3) + PAUSE)
        os.write(master, b"\n")
        os.write(master, b"   \n")
        time.sleep(0.5)
        self.assertIsNone(child.poll(), "empty lines must not end the pause")
        os.write(master, b"k\n")
        self.assertEqual(child.wait(TIMEOUT), 0)

    def test_entries_typed_at_the_prompt(self):
        # Every entry of the pipe table, typed once the prompt shows.
        for name, data, count in ENTRIES:
            with self.subTest(name):
                master, child = self.spawn()
                read_until(master, PROMPT)
                os.write(master, data)
                if not data.endswith(b"\n"):
                    # Ctrl-D hands over a partial line; at a line's start it
                    # is the end of input.
                    os.write(master, b"\x04" if not data else b"\x04\x04")
                self.assertEqual(read_until(master, PAUSE),
                                 expected_output(count)[len(PROMPT):])
                try:
                    os.write(master, b"x\n")  # for the entries that leave the pause waiting
                except OSError:
                    pass  # the program has ended, and its terminal with it
                self.assertEqual(child.wait(TIMEOUT), 0)

    def test_error_then_pause_on_one_line(self):
        master, child = self.spawn()
        read_until(master, PROMPT)
        os.write(master, b"0\n")
        self.assertEqual(read_until(master, PAUSE), ERROR + PAUSE)
        os.write(master, b"1\n")
        self.assertEqual(child.wait(TIMEOUT), 0)

    def test_end_of_input_typed_at_the_prompt(self):
        master, child = self.spawn()
        read_until(master, PROMPT)
        os.write(master, b"\x04")  # Ctrl-D: the end of input on a terminal
        self.assertEqual(read_until(master, PAUSE), ERROR + PAUSE)
        self.assertEqual(child.wait(TIMEOUT), 0)


class Failures(unittest.TestCase):
    """Whatever becomes of the streams, no crash, no hang, status 0, no stderr."""

    def check(self, result, stdout=b""):
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        if result.stdout is not None:
            self.assertEqual(result.stdout, stdout)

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
        output = read_until(child.stdout.fileno(), PAUSE, seconds=300)
        feeder.join()
        if ARGS.memory_checks:
            self.assertLess(peak_resident_kib(child.pid), 10 * 1024, "peak resident KiB")
        child.stdin.close()
        self.assertEqual(child.wait(TIMEOUT), 0)
        self.assertEqual(output, PROMPT + ticket_lines(3) + PAUSE)

    def test_reader_gone_while_two_billion_tickets_are_asked_for(self):
        # head takes 100 bytes and leaves: the program must stop at once.
        script = "printf '2000000000\\nx\\n' | \"$@\" | head -c 100 >/dev/null; " \
                 "echo ${PIPESTATUS[1]}"
        result = subprocess.run(
            ["bash", "-c", script, "bash"] + command(ARGS.program),
            capture_output=True, timeout=TIMEOUT,
        )
        self.assertEqual(result.stdout, b"0\n")
        self.assertEqual(result.stderr, b"")


class Seed(unittest.TestCase):
    """The shipped program seeds from the milliseconds since the system started."""

    def test_seed_is_the_tick_count_at_start(self):
        def uptime_ms():
            return time.clock_gettime_ns(time.CLOCK_BOOTTIME) // 1_000_000

        # An emulator may keep its own count, close to but not on the
        # system's: give it some slack.
        slack = 2000 if ARGS.emulator else 0
        before = uptime_ms() - slack
        result = run(ARGS.program, b"3\nx\n")
        after = uptime_ms() + slack
        lines = result.stdout[len(PROMPT):-len(PAUSE)]
        matches = [s for s in range(before, after + 1)
                   if ticket_lines(3, s % 2**32) == lines]
        self.assertTrue(matches, "no tick count in [%d, %d] explains %r" % (before, after, lines))


class Memory(unittest.TestCase):
    """Memory stays the same for any count."""

    def test_ten_million_tickets_in_constant_memory(self):
        if not ARGS.memory_checks:
            self.skipTest("the program's own memory cannot be told apart here")
        # The peak is read from /proc while the program waits at its pause:
        # the parent's rusage would count this interpreter's pages too.
        child = subprocess.Popen([ARGS.program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(child.kill)
        child.stdin.write(b"10000000\n")
        child.stdin.flush()
        tail = b""
        while not tail.endswith(PAUSE):
            chunk = child.stdout.read1(1 << 20)
            self.assertTrue(chunk, "output ended before the pause request")
            tail = (tail + chunk)[-len(PAUSE):]
        peak_kib = peak_resident_kib(child.pid)
        child.stdin.write(b"x\n")
        child.stdin.close()
        self.assertEqual(child.wait(TIMEOUT), 0)
        self.assertLess(peak_kib, 10 * 1024, "peak resident KiB")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--fixed-tick-program", required=True)
    parser.add_argument("--emulator", nargs="*", default=[])
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--utf8-messages", action="store_true",
                        help="the build writes its Japanese messages as UTF-8")
    parser.add_argument("--no-memory-checks", dest="memory_checks", action="store_false",
                        help="under an emulator or sanitizers, whose memory is not the program's")
    ARGS, rest = parser.parse_known_args()
    if ARGS.utf8_messages:
        global PROMPT, ERROR
        PROMPT, ERROR = PROMPT_UTF8, ERROR_UTF8
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
