#ifndef QUICKPICK_APP_MESSAGES_H_
#define QUICKPICK_APP_MESSAGES_H_

#include <string_view>

#include "console/text.h"

namespace quickpick {

// The dialogue's texts, each written once here as its characters; the tests
// and the document checks read them from this file (tests/program_texts.py),
// so a text changed here is a text changed everywhere it is checked. None
// ends a line: the user answers the prompt on its line, and the error message
// and the pause request share one. The console layer picks the encoding each
// destination gets.

// A Text from its characters, a narrow string literal, and its Shift_JIS
// bytes (code page 932). The UTF-8 and UTF-16 forms are the compiler's
// encodings of the one literal, the sources being UTF-8; no compiler setting
// makes Shift_JIS, so those bytes are spelled out, and messages_test.cpp
// decodes them and requires the same characters.
#define QUICKPICK_TEXT(characters, shift_jis) \
  Text { shift_jis, characters, u"" characters }

// How many entries? The colon is ASCII, with no blank after it.
inline constexpr Text kPrompt =
    QUICKPICK_TEXT("何口ですか:", "\x89\xBD\x8C\xFB\x82\xC5\x82\xB7\x82\xA9\x3A");

// That is an error: the answer to a count below 1.
inline constexpr Text kCountError =
    QUICKPICK_TEXT("エラーです", "\x83\x47\x83\x89\x81\x5B\x82\xC5\x82\xB7");

// ASCII, so the same bytes on every destination.
inline constexpr std::string_view kPauseRequest = "Please press any key.";

#undef QUICKPICK_TEXT

}  // namespace quickpick

#endif  // QUICKPICK_APP_MESSAGES_H_
