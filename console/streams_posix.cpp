// Standard streams on POSIX systems: plain read(2) and write(2) on fds 0 and 1.

#include "console/streams_posix.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "console/streams.h"

namespace quickpick {
namespace {

// After a call failed with `error`: true if it is worth calling again, having
// waited, where the descriptor would have blocked, until it is ready for
// `events`. A failing poll gives up, so a broken descriptor cannot spin.
bool ShouldRetry(int error, int descriptor, short events) {
  if (error == EINTR) return true;
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  pollfd ready = {descriptor, events, 0};
  // Readiness includes the end of input and a reader gone: the retried call
  // then reports them.
  for (;;) {
    if (poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

int g_standard_input = STDIN_FILENO;
int g_standard_output = STDOUT_FILENO;

}  // namespace

std::size_t FillFromDescriptor(void* context, unsigned char* into, std::size_t capacity) {
  const int descriptor = *static_cast<const int*>(context);
  for (;;) {
    const ssize_t got = read(descriptor, into, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (!ShouldRetry(errno, descriptor, POLLIN)) return 0;  // unreadable input ends it
  }
}

bool DrainToDescriptor(void* context, const char* bytes, std::size_t size) {
  const int descriptor = *static_cast<const int*>(context);
  while (size != 0) {
    const ssize_t put = write(descriptor, bytes, size);
    if (put > 0) {
      bytes += put;
      size -= static_cast<std::size_t>(put);
    } else if (put == 0 || !ShouldRetry(errno, descriptor, POLLOUT)) {
      return false;  // nothing written and nothing to wait for
    }
  }
  return true;
}

void OpenStandardInput(InputStream& in) { OpenInput(in, FillFromDescriptor, &g_standard_input); }

void OpenStandardOutput(OutputStream& out) {
  // A reader that goes away must make writes fail, not kill the process:
  // the exit status is 0 whatever becomes of the output.
  signal(SIGPIPE, SIG_IGN);
  // A terminal is read by a person: it shows every write at once, and the
  // Japanese texts as UTF-8, what Linux terminals speak. Terminals set to
  // another encoding are not catered for: guessing from the locale would make
  // the output depend on settings.
  const bool terminal = isatty(g_standard_output) != 0;  // the descriptor the drain writes to
  OpenOutput(out, {.drain = DrainToDescriptor,
                   .context = &g_standard_output,
                   .immediate = terminal,
                   .encoding = terminal ? TextEncoding::kUtf8 : TextEncoding::kShiftJis,
                   .line_end = "\n"});
}

}  // namespace quickpick
