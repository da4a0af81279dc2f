#ifndef QUICKPICK_CONSOLE_STREAMS_H_
#define QUICKPICK_CONSOLE_STREAMS_H_

// Byte streams for the dialogue, each a fixed buffer over a callback, so the
// same dialogue runs on the real console and on memory in tests.
//
// Output policy, the one place it is decided:
// - To a terminal, every Write reaches the screen at once (the prompt and each
//   ticket are visible before the program waits or goes on).
// - Anywhere else, output is block-buffered through one fixed buffer, so
//   memory use does not depend on the count.
// - The dialogue flushes before every read of input and at the end, so a
//   program driving it through pipes sees each question before it must answer.
// - The first failed write marks the stream failed; everything after it is
//   dropped, and the dialogue stops drawing tickets nobody can receive. The
//   exit status does not change: it is 0 by contract, whatever happened.
// - A Text goes out in the encoding the platform layer chose for the
//   destination (TextEncoding); every other byte goes out as it is.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "console/text.h"

namespace quickpick {

// Places up to `capacity` bytes at `into` and returns how many; 0 means the
// input has ended (or failed) and no more bytes will come.
using FillFunction = std::size_t (*)(void* context, unsigned char* into, std::size_t capacity);

// Delivers all `size` bytes, or returns false if it could not.
using DrainFunction = bool (*)(void* context, const char* bytes, std::size_t size);

// Delivers all `size` UTF-16 units to a console that takes characters rather
// than bytes, or returns false. Only a TextEncoding::kUtf16 stream has one.
using Utf16DrainFunction = bool (*)(void* context, const char16_t* units, std::size_t size);

inline constexpr std::size_t kInputBufferSize = 16 * 1024;
inline constexpr std::size_t kOutputBufferSize = 64 * 1024;  // a Linux pipe's capacity
inline constexpr int kEndOfInput = -1;

struct InputStream {
  FillFunction fill;
  void* context;
  const unsigned char* next;  // unread bytes are [next, end)
  const unsigned char* end;
  bool ended;  // fill has reported the end: it is not asked again
  unsigned char buffer[kInputBufferSize];
};

// Where output goes and how that place wants it: what the platform layer
// knows of standard output, and all the dialogue's writes depend on.
struct Destination {
  DrainFunction drain;
  Utf16DrainFunction drain_utf16 = nullptr;  // only where encoding is kUtf16
  void* context = nullptr;                   // handed to both drains
  bool immediate = false;                    // a terminal: every Write is drained at once
  TextEncoding encoding = TextEncoding::kShiftJis;
  // "\n", or "\r\n" where the platform's line end is that and the drain
  // passes bytes on unchanged: 1 to kLongestLineEnd bytes, set by whoever
  // opens the stream. No default, so that a stream no one has opened is all
  // zeros: a static one then takes no room in the program's file (.bss), its
  // 64 KiB buffer included.
  std::string_view line_end;
};

inline constexpr std::size_t kLongestLineEnd = 2;

struct OutputStream {
  Destination to;
  bool failed;  // a drain failed: all later bytes are dropped
  std::size_t used;
  char buffer[kOutputBufferSize];
};

void OpenInput(InputStream& in, FillFunction fill, void* context);
// Precondition: to.line_end is 1 to kLongestLineEnd bytes.
void OpenOutput(OutputStream& out, const Destination& to);

// Asks fill for more bytes; false once input has ended. Precondition: every
// buffered byte has been consumed.
bool Refill(InputStream& in);

// The next byte (0 to 255) without consuming it, or kEndOfInput. Blocks on the
// underlying input only when no unread byte is buffered.
inline int PeekByte(InputStream& in) {
  if (in.next == in.end && !Refill(in)) return kEndOfInput;
  return *in.next;
}

// Consumes the byte PeekByte just returned. Precondition: it was not kEndOfInput.
inline void SkipByte(InputStream& in) { ++in.next; }

// Hands the buffered bytes to drain (unless the stream has failed) and empties
// the buffer.
void Flush(OutputStream& out);

// Room for `size` bytes at the end of the buffered output, flushing first
// if they do not fit; fill them, then Commit. Precondition: size <= kOutputBufferSize.
inline char* Reserve(OutputStream& out, std::size_t size) {
  assert(size <= kOutputBufferSize);
  if (size > kOutputBufferSize - out.used) Flush(out);
  return out.buffer + out.used;
}

// Adds the `size` bytes filled in after Reserve to the output.
inline void Commit(OutputStream& out, std::size_t size) {
  out.used += size;
  if (out.to.immediate) Flush(out);
}

// Precondition: bytes.size() <= kOutputBufferSize.
inline void Write(OutputStream& out, std::string_view bytes) {
  std::memcpy(Reserve(out, bytes.size()), bytes.data(), bytes.size());
  Commit(out, bytes.size());
}

// Writes `text` in the stream's encoding. A UTF-16 text bypasses the byte
// buffer, so whatever is buffered is drained first and order is kept.
// Precondition: a kUtf16 destination has a drain_utf16.
void WriteText(OutputStream& out, const Text& text);

// The process's standard streams, as the platform provides them.
void OpenStandardInput(InputStream& in);
void OpenStandardOutput(OutputStream& out);

}  // namespace quickpick

#endif  // QUICKPICK_CONSOLE_STREAMS_H_
