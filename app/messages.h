#ifndef QUICKPICK_APP_MESSAGES_H_
#define QUICKPICK_APP_MESSAGES_H_

#include <string_view>

#include "console/text.h"

namespace quickpick {

// The dialogue's texts. None ends a line: the user answers the prompt on its
// line, and the error message and the pause request share one. The Japanese
// ones are Texts, whose Shift_JIS bytes are what the program was made to write;
// the console layer picks the encoding each destination gets.

// "何口ですか:" (how many entries?); the colon is ASCII, with no blank after it.
inline constexpr Text kPrompt = {
    "\x89\xBD\x8C\xFB\x82\xC5\x82\xB7\x82\xA9\x3A",
    "\xE4\xBD\x95\xE5\x8F\xA3\xE3\x81\xA7\xE3\x81\x99\xE3\x81\x8B\x3A",
    u"\u4F55\u53E3\u3067\u3059\u304B:",
};

// "エラーです" (that is an error): the answer to a count below 1.
inline constexpr Text kCountError = {
    "\x83\x47\x83\x89\x81\x5B\x82\xC5\x82\xB7",
    "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC\xE3\x81\xA7\xE3\x81\x99",
    u"\u30A8\u30E9\u30FC\u3067\u3059",
};

// ASCII, so the same bytes on every destination.
inline constexpr std::string_view kPauseRequest = "Please press any key.";

}  // namespace quickpick

#endif  // QUICKPICK_APP_MESSAGES_H_
