"""The texts the program writes, read from app/messages.h, where each is
written once: the tests and the document checks take them from here rather
than spelling them again.

    from program_texts import PROMPT, ERROR, PAUSE   # str, as a person reads them
    PROMPT.encode("cp932")                             # the bytes a pipe gets
    program_texts.ALL                                  # {role: characters}, every text

messages.h holds each Japanese text as QUICKPICK_TEXT("characters", "...")
and the pause request as a plain string_view; the characters are taken as
they stand, so a literal with an escape in it is refused rather than guessed.
Every Text or string_view the file defines is read, or refused by name: none
is left out of ALL, so a document check that reads ALL reads each text.
"""

import pathlib
import re

MESSAGES_H = pathlib.Path(__file__).resolve().parent.parent / "app" / "messages.h"
_DECLARED = re.compile(r"^inline constexpr (?:Text|std::string_view) (k\w+) =", re.M)
_DEFINITION = re.compile(r'inline constexpr (?:Text|std::string_view) (k\w+) =\s*'
                         r'(?:QUICKPICK_TEXT\()?"([^"]*)"')
# How a failure names a text; a text without a name here is named by its
# constant.
ROLES = {"kPrompt": "the prompt", "kCountError": "the count error", "kPauseRequest": "the pause request"}


def read(path=MESSAGES_H):
    """{constant name: its characters} for every text messages.h defines."""
    source = pathlib.Path(path).read_text(encoding="utf-8")
    texts = {}
    for name, characters in _DEFINITION.findall(source):
        if "\\" in characters:
            raise ValueError("%s: %s is written with an escape; write its characters" % (path, name))
        texts[name] = characters
    for name in _DECLARED.findall(source):
        if name not in texts:
            raise ValueError("%s: %s is not a literal of its characters; write it as one" % (path, name))
    return texts


def by_role(texts):
    """{role: characters} for the texts read()."""
    return {ROLES.get(name, name): characters for name, characters in texts.items()}


_TEXTS = read()
PROMPT = _TEXTS["kPrompt"]          # the question for the count
ERROR = _TEXTS["kCountError"]       # the answer to a count below 1
PAUSE = _TEXTS["kPauseRequest"]     # the closing request, ASCII
ALL = by_role(_TEXTS)
