// Standard streams on POSIX systems: plain read(2) and write(2) on fds 0 and 1.

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "app/console.h"

namespace quickpick {
namespace {

std::size_t FillFromStandardInput(void*, unsigned char* into, std::size_t capacity) {
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, into, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;  // unreadable input ends like empty input
  }
}

bool DrainToStandardOutput(void*, const char* bytes, std::size_t size) {
  while (size != 0) {
    const ssize_t put = write(STDOUT_FILENO, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;  // nothing written: retrying cannot help
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

void OpenStandardInput(InputStream& in) { OpenInput(in, FillFromStandardInput, nullptr); }

void OpenStandardOutput(OutputStream& out) {
  // A reader that goes away must make writes fail, not kill the process:
  // the exit status is 0 whatever becomes of the output.
  signal(SIGPIPE, SIG_IGN);
  // A terminal is read by a person: it shows every write at once, and the
  // Japanese texts as UTF-8, what Linux terminals speak. Terminals set to
  // another encoding are not catered for: guessing from the locale would make
  // the output depend on settings.
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  OpenOutput(out, {.drain = DrainToStandardOutput,
                   .immediate = terminal,
                   .encoding = terminal ? TextEncoding::kUtf8 : TextEncoding::kShiftJis});
}

}  // namespace quickpick
