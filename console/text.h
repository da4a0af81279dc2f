#ifndef QUICKPICK_CONSOLE_TEXT_H_
#define QUICKPICK_CONSOLE_TEXT_H_

#include <string_view>

namespace quickpick {

// A text of the dialogue that is not ASCII, held as the same characters in
// every encoding a destination may need, so that nothing is converted at run
// time and a test can decode each one and compare.
struct Text {
  std::string_view shift_jis;  // code page 932: the bytes for pipes and files
  std::string_view utf8;       // for a Linux terminal
  std::u16string_view utf16;   // for a Windows console's wide-character write
};

// Which of a Text's encodings a destination gets. The console layer decides it
// from what standard output is, never from a setting: readers of a pipe or a
// file rely on the exact Shift_JIS bytes; a person at a terminal needs
// characters the terminal can show.
enum class TextEncoding {
  kShiftJis,  // a pipe, a file, a device
  kUtf8,      // a Linux terminal
  kUtf16,     // a Windows console
};

}  // namespace quickpick

#endif  // QUICKPICK_CONSOLE_TEXT_H_
