#!/usr/bin/env python3
"""The Windows readmes' commands that save tickets to a file, run as written
in wine's Command Prompt, and the file they make, byte for byte.

Usage: readme_commands.py WINE QUICKPICK_EXE README...

Every indented line of a plain-text readme, or code span of a Markdown one, that pipes into quickpick.exe is a command
for Command Prompt (`echo 10 x | quickpick.exe > tickets.txt`), which
wine's cmd runs as typed, or one for PowerShell that hands it to Command
Prompt whole (`cmd /c "..."`), so that the program's bytes reach the file
as they are. PowerShell takes the quoted part as one argument, and quotes
it again on cmd's command line; wine does the same with the arguments
given here.
Each must leave tickets.txt holding the Shift_JIS question, directly
followed by the first of the tickets the line asks for, one ticket a line
with CR LF, and the pause request with no line end: what the readmes say
the file holds. Each readme must give the same commands.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import program_texts

QUESTION = program_texts.PROMPT.encode("cp932")
PAUSE = program_texts.PAUSE.encode("ascii")
# Indented in a plain-text readme, or a code span in a Markdown one.
COMMAND = re.compile(r"(?:^    |`)((?:cmd /c \")?echo (\d+) x \| quickpick\.exe > tickets\.txt\"?)(?:$|`)", re.M)


def main():
    wine, program, readmes = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = []
    given = {}
    for readme in readmes:
        given[readme] = COMMAND.findall(open(readme, encoding="utf-8-sig").read())
        if len(given[readme]) < 2:
            failures.append("%s: gives %d of the two commands (Command Prompt's and PowerShell's)"
                            % (readme, len(given[readme])))
    if len({tuple(commands) for commands in given.values()}) > 1:
        failures.append("the readmes give different commands: %r" % given)
    for command, count in sorted(set(c for commands in given.values() for c in commands)):
        folder = tempfile.mkdtemp(prefix="readme-commands-")
        try:
            shutil.copy(program, os.path.join(folder, "quickpick.exe"))
            typed = shlex.split(command) if command.startswith("cmd /c") else ["cmd", "/c", command]
            subprocess.run([wine] + typed, cwd=folder, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120, check=True)
            saved = open(os.path.join(folder, "tickets.txt"), "rb").read()
        finally:
            shutil.rmtree(folder)
        expected = re.compile(re.escape(QUESTION) + rb"((\d\d ){5}\r\n){%s}" % count.encode() +
                              re.escape(PAUSE) + rb"\Z")
        if not expected.match(saved):
            failures.append("%s saved %r" % (command, saved))
        else:
            print("%s: %d bytes, the question, %s tickets with CR LF, the pause request without a line end"
                  % (command, len(saved), count))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
