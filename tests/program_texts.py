"""The texts the program writes, read from app/messages.h, where each is
written once: the tests and the document checks take them from here rather
than spelling them again.

    from program_texts import PROMPT, ERROR, PAUSE   # str, as a person reads them
    PROMPT.encode("cp932")                             # the bytes a pipe gets

messages.h holds each Japanese text as QUICKPICK_TEXT("characters", "...")
and the pause request as a plain string_view; the characters are taken as
they stand, so a literal with an escape in it is refused rather than guessed.
"""

import pathlib
import re

MESSAGES_H = pathlib.Path(__file__).resolve().parent.parent / "app" / "messages.h"
_DEFINITION = re.compile(r'inline constexpr (?:Text|std::string_view) (k\w+) =\s*'
                         r'(?:QUICKPICK_TEXT\()?"([^"]*)"')


def read(path=MESSAGES_H):
    """{constant name: its characters} for every text messages.h defines."""
    texts = {}
    for name, characters in _DEFINITION.findall(pathlib.Path(path).read_text(encoding="utf-8")):
        if "\\" in characters:
            raise ValueError("%s: %s is written with an escape; write its characters" % (path, name))
        texts[name] = characters
    return texts


_TEXTS = read()
PROMPT = _TEXTS["kPrompt"]          # the question for the count
ERROR = _TEXTS["kCountError"]       # the answer to a count below 1
PAUSE = _TEXTS["kPauseRequest"]     # the closing request, ASCII
ALL = {"the prompt": PROMPT, "the count error": ERROR, "the pause request": PAUSE}
