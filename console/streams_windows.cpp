// Standard streams on Windows, through the C runtime's low-level I/O.
//
// Input is in text mode: CR LF arrives as "\n", and a Ctrl-Z ends the input,
// as on the native console.
//
// Output is in binary mode, and the stream's line end is CR LF, so every line
// is written with CR LF from the start. The C runtime's text mode would make
// the same bytes, but it hands the system a line or a couple of KiB at a time;
// in binary mode each flush of the stream's buffer leaves as one write. A
// conversion pass here instead would touch every byte a second time: under
// wine that made each ticket cost about twice as much.
//
// Standard handles on Windows do not come non-blocking, so neither direction
// waits or retries.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "console/streams.h"

namespace quickpick {
namespace {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

std::size_t FillFromStandardInput(void*, unsigned char* into, std::size_t capacity) {
  const int got = _read(kStandardInput, into, static_cast<unsigned>(capacity));
  return got > 0 ? static_cast<std::size_t>(got) : 0;  // errors end the input
}

bool DrainToStandardOutput(void*, const char* bytes, std::size_t size) {
  while (size != 0) {
    // size is at most one buffer (64 KiB), well within _write's unsigned count.
    const int put = _write(kStandardOutput, bytes, static_cast<unsigned>(size));
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// `context` is the console's output handle.
bool DrainToConsole(void* context, const char16_t* units, std::size_t size) {
  static_assert(sizeof(char16_t) == sizeof(WCHAR), "a WCHAR is one UTF-16 unit");
  const HANDLE console = context;
  while (size != 0) {
    // size is one message, a few units: well within a DWORD.
    DWORD put = 0;
    if (!WriteConsoleW(console, reinterpret_cast<const WCHAR*>(units), static_cast<DWORD>(size),
                       &put, nullptr) ||
        put == 0) {
      return false;
    }
    units += put;
    size -= put;
  }
  return true;
}

}  // namespace

void OpenStandardInput(InputStream& in) {
  _setmode(kStandardInput, _O_TEXT);
  OpenInput(in, FillFromStandardInput, nullptr);
}

void OpenStandardOutput(OutputStream& out) {
  _setmode(kStandardOutput, _O_BINARY);
  // A console is the one destination whose mode can be read. It shows every
  // write at once and takes the Japanese texts as characters, so they read
  // right whatever its code page. Anything else (a pipe, a file, NUL, which
  // _isatty would take for a terminal) gets the Shift_JIS bytes in blocks.
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(handle, &mode) != 0;
  OpenOutput(out, {.drain = DrainToStandardOutput,
                   .drain_utf16 = DrainToConsole,
                   .context = handle,
                   .immediate = console,
                   .encoding = console ? TextEncoding::kUtf16 : TextEncoding::kShiftJis,
                   .line_end = "\r\n"});
}

}  // namespace quickpick
