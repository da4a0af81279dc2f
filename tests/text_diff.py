"""What a failing case says when a text is not the one expected: both texts
as a person reads them, and where they first part.

Bytes are decoded first: Shift_JIS for what the program writes to a pipe or a
file, UTF-8 for what it writes to a terminal (its two encodings), so a wrong
Japanese message reads as Japanese, not as escapes. A byte the encoding cannot
take shows as \\xNN in its place. Control characters other than the line feed
show as escapes (\\r, \\t, \\x04), so a difference in line ends is visible;
the line feed splits the lines.

Only the lines around the first difference are shown, with their numbers, so
the message of a 10,000-ticket output stays a few lines long; a caret marks
the first differing character, counting a wide (Japanese) character as two
columns, as a terminal draws it.
"""

import unicodedata

SHIFT_JIS = "shift_jis"
UTF8 = "utf-8"
CONTEXT_LINES = 2  # shown before the line where the texts part
__unittest = True  # a failure's traceback ends in the case, not in this helper


def decode(data, encoding):
    """The text of `data` (bytes, or already a str)."""
    if isinstance(data, str):
        return data
    return bytes(data).decode(encoding, errors="backslashreplace")


def visible(text):
    """`text`, one line, with its control characters written as escapes."""
    out = []
    for c in text:
        if c == "\r":
            out.append("\\r")
        elif c == "\t":
            out.append("\\t")
        elif unicodedata.category(c) == "Cc":
            out.append("\\x%02x" % ord(c))
        else:
            out.append(c)
    return "".join(out)


def width(text):
    """Columns a terminal gives `text`: two for each wide character."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def first_difference(expected, actual):
    """(line, column), both from 1, of the first character where the two
    texts part; a text that ends first parts where it ends. None if equal."""
    if expected == actual:
        return None
    at = 0
    while at < len(expected) and at < len(actual) and expected[at] == actual[at]:
        at += 1
    line = expected.count("\n", 0, at) + 1
    column = at - (expected.rfind("\n", 0, at) + 1) + 1
    return line, column


def describe(expected, actual, encoding=SHIFT_JIS, what="the output"):
    """None if the texts are equal; otherwise a few lines that say how they
    differ. `expected` and `actual` are bytes (decoded with `encoding`) or
    str."""
    expected_text, actual_text = decode(expected, encoding), decode(actual, encoding)
    where = first_difference(expected_text, actual_text)
    if where is None:
        if expected == actual:
            return None
        # The same text from different bytes: only a byte view can tell.
        return "%s is the expected text in other bytes:\n  expected %s\n  actual   %s" % (
            what, bytes(expected).hex(" "), bytes(actual).hex(" "))
    line, column = where
    expected_lines, actual_lines = expected_text.split("\n"), actual_text.split("\n")
    shown_encoding = "" if isinstance(expected, str) else " (%s, decoded)" % (
        "Shift_JIS" if encoding == SHIFT_JIS else "UTF-8" if encoding == UTF8 else encoding)
    said = ["%s differs from what was expected at line %d, column %d%s:" % (
        what, line, column, shown_encoding)]
    number_width = len(str(line))

    def row(label, lines, number):
        return "  %s %*d: %s" % (label, number_width, number, visible(lines[number - 1]))

    for number in range(max(1, line - CONTEXT_LINES), line):
        said.append(row("        ", expected_lines, number))  # the same in both
    said.append(row("expected", expected_lines, line))
    said.append(row("actual  ", actual_lines, line))
    prefix = expected_lines[line - 1][:column - 1]
    caret_at = len("  expected ") + number_width + len(": ") + width(visible(prefix))
    said.append(" " * caret_at + "^")
    more = len(actual_lines) - len(expected_lines)
    if more:
        said.append("  (%d line%s %s than expected)" % (abs(more), "" if abs(more) == 1 else "s",
                                                       "more" if more > 0 else "fewer"))
    return "\n".join(said)


def assert_text(case, actual, expected, encoding=SHIFT_JIS, what="the output"):
    """Fails the unittest case `case` with describe()'s message unless the
    two are equal."""
    message = describe(expected, actual, encoding, what)
    if message is not None:
        case.fail(message)
