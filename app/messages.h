#ifndef QUICKPICK_APP_MESSAGES_H_
#define QUICKPICK_APP_MESSAGES_H_

#include <string_view>

namespace quickpick {

// The dialogue's texts as the exact bytes that leave the program. None ends a
// line: the user answers the prompt on its line, and the error message and the
// pause request share one. The Japanese texts are Shift_JIS (code page 932),
// the encoding of the console this program was made for, unless the build
// chose UTF-8 for terminals that expect it (QUICKPICK_UTF8_MESSAGES).

#if QUICKPICK_UTF8_MESSAGES
inline constexpr std::string_view kPrompt =
    "\xE4\xBD\x95\xE5\x8F\xA3\xE3\x81\xA7\xE3\x81\x99\xE3\x81\x8B\x3A";
inline constexpr std::string_view kCountError =
    "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC\xE3\x81\xA7\xE3\x81\x99";
#else
// "何口ですか:" (how many entries?); the colon is ASCII, with no blank after it.
inline constexpr std::string_view kPrompt = "\x89\xBD\x8C\xFB\x82\xC5\x82\xB7\x82\xA9\x3A";

// "エラーです" (that is an error): the answer to a count below 1.
inline constexpr std::string_view kCountError = "\x83\x47\x83\x89\x81\x5B\x82\xC5\x82\xB7";
#endif

inline constexpr std::string_view kPauseRequest = "Please press any key.";

}  // namespace quickpick

#endif  // QUICKPICK_APP_MESSAGES_H_
