#ifndef QUICKPICK_APP_MESSAGES_H_
#define QUICKPICK_APP_MESSAGES_H_

#include <string_view>

namespace quickpick {

// The dialogue's texts as the exact bytes that leave the program. None ends a
// line: the user answers the prompt on its line, and the error message and the
// pause request share one. The Japanese texts are Shift_JIS (code page 932),
// the encoding of the console this program was made for.

// "何口ですか:" (how many entries?); the colon is ASCII, with no blank after it.
inline constexpr std::string_view kPrompt = "\x89\xBD\x8C\xFB\x82\xC5\x82\xB7\x82\xA9\x3A";

// "エラーです" (that is an error): the answer to a count below 1.
inline constexpr std::string_view kCountError = "\x83\x47\x83\x89\x81\x5B\x82\xC5\x82\xB7";

inline constexpr std::string_view kPauseRequest = "Please press any key.";

}  // namespace quickpick

#endif  // QUICKPICK_APP_MESSAGES_H_
