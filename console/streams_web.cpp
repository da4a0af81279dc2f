// Standard streams in a JavaScript host: a page, or node through the runner.
// The host hands over bytes in and takes bytes out; this layer knows nothing
// of pages, terminals or files.
//
// The host is `quickpickHost` on the module object handed to the program's
// factory (createQuickpick):
//   screen          true where a person reads the output as it comes: every
//                   write at once, the Japanese texts as UTF-8. Otherwise a
//                   byte stream: Shift_JIS, in blocks of kOutputBufferSize.
//   read(capacity)  up to `capacity` bytes as a Uint8Array, empty at the end
//                   of input; or a Promise of one, while none is ready. A
//                   longer answer is not lost: the rest comes with later reads.
//   write(bytes)    true once all of `bytes` is delivered, false if they
//                   cannot be (the stream is then failed); or a Promise of
//                   either, while the host must wait. `bytes` is a view of
//                   the program's memory, valid until the answer is given.
// A Promise that is rejected counts as the end of input, or a failed write.
//
// The dialogue reads and writes as if each call blocked; a JavaScript host
// must never block. Where the host answers with a Promise, the program is
// suspended (Asyncify unwinds its stack) until the Promise settles, then
// resumed where it stopped; an answer given at once costs no suspension.

#include <emscripten.h>

#include "console/streams.h"

namespace quickpick {
namespace {

constexpr int kPending = -1;  // the host answered with a Promise: WaitForHost

// These run in the host's JavaScript. Each keeps a pending answer on the
// module for WaitForHost, which suspends the program until it settles.

EM_JS(int, HostIsScreen, (), { return Module["quickpickHost"]["screen"] ? 1 : 0; });

// Bytes read into `into` (at most `capacity`; 0 at the end), or kPending.
EM_JS(int, HostRead, (unsigned char* into, int capacity), {
  const take = function(bytes) {
    const now = bytes.subarray(0, capacity);
    Module["quickpickUnread"] = bytes.subarray(now.length);
    HEAPU8.set(now, into);
    return now.length;
  };
  const unread = Module["quickpickUnread"];
  if (unread && unread.length) return take(unread);
  const answer = Module["quickpickHost"]["read"](capacity);
  if (answer instanceof Uint8Array) return take(answer);
  Module["quickpickPending"] = Promise.resolve(answer).then(take, function() { return 0; });
  return -1;
});

// 1 once all `size` bytes are delivered, 0 if they cannot be, or kPending.
EM_JS(int, HostWrite, (const char* bytes, int size), {
  const answer = Module["quickpickHost"]["write"](HEAPU8.subarray(bytes, bytes + size));
  if (answer === true || answer === false) return answer ? 1 : 0;
  Module["quickpickPending"] = Promise.resolve(answer).then(
      function(delivered) { return delivered === true ? 1 : 0; }, function() { return 0; });
  return -1;
});

// The settled answer of the last call that returned kPending.
EM_ASYNC_JS(int, WaitForHost, (), {
  const pending = Module["quickpickPending"];
  Module["quickpickPending"] = null;
  return await pending;
});

std::size_t FillFromHost(void*, unsigned char* into, std::size_t capacity) {
  // capacity is one input buffer (16 KiB), well within an int.
  int got = HostRead(into, static_cast<int>(capacity));
  if (got == kPending) got = WaitForHost();
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool DrainToHost(void*, const char* bytes, std::size_t size) {
  // size is at most one output buffer (64 KiB), well within an int.
  int delivered = HostWrite(bytes, static_cast<int>(size));
  if (delivered == kPending) delivered = WaitForHost();
  return delivered == 1;
}

}  // namespace

void OpenStandardInput(InputStream& in) { OpenInput(in, FillFromHost, nullptr); }

void OpenStandardOutput(OutputStream& out) {
  const bool screen = HostIsScreen() != 0;
  OpenOutput(out, {.drain = DrainToHost,
                   .immediate = screen,
                   .encoding = screen ? TextEncoding::kUtf8 : TextEncoding::kShiftJis,
                   .line_end = "\n"});
}

}  // namespace quickpick
