// Standard streams on Windows: the C runtime's low-level I/O in text mode, so
// "\n" leaves as CR LF and CR LF arrives as "\n", as on the native console.

#include <fcntl.h>
#include <io.h>

#include "app/console.h"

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
    // In text mode the count is of the caller's bytes; never step past them.
    const std::size_t taken = static_cast<std::size_t>(put) < size ? put : size;
    bytes += taken;
    size -= taken;
  }
  return true;
}

}  // namespace

void OpenStandardInput(InputStream& in) {
  _setmode(kStandardInput, _O_TEXT);
  OpenInput(in, FillFromStandardInput, nullptr);
}

void OpenStandardOutput(OutputStream& out) {
  _setmode(kStandardOutput, _O_TEXT);
  OpenOutput(out, DrainToStandardOutput, nullptr, _isatty(kStandardOutput) != 0);
}

}  // namespace quickpick
