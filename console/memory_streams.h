#ifndef QUICKPICK_CONSOLE_MEMORY_STREAMS_H_
#define QUICKPICK_CONSOLE_MEMORY_STREAMS_H_

// For tests and fuzzing: streams over memory, so the dialogue runs without a
// console. Not part of the program.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "console/streams.h"

namespace quickpick {

// Input served from `text`, at most `chunk` bytes per fill (a terminal hands
// over a line at a time; a small chunk exercises refills mid-number).
struct MemoryInput {
  std::string_view text;
  std::size_t chunk = kInputBufferSize;
  int fills = 0;  // calls of fill so far, the final empty one included
};

// Output collected in `bytes`, UTF-16 units as two bytes each, low byte first;
// every drain after the first `drains_allowed` fails, like a disk that fills
// up or a reader that goes away.
struct MemoryOutput {
  std::string bytes;
  int drains = 0;
  int drains_allowed = 1 << 30;
};

inline std::size_t FillFromMemory(void* context, unsigned char* into, std::size_t capacity) {
  MemoryInput& input = *static_cast<MemoryInput*>(context);
  ++input.fills;
  const std::size_t size = std::min({capacity, input.chunk, input.text.size()});
  std::copy_n(input.text.data(), size, into);
  input.text.remove_prefix(size);
  return size;
}

inline bool DrainToMemory(void* context, const char* bytes, std::size_t size) {
  MemoryOutput& output = *static_cast<MemoryOutput*>(context);
  if (output.drains++ >= output.drains_allowed) return false;
  output.bytes.append(bytes, size);
  return true;
}

inline bool DrainUtf16ToMemory(void* context, const char16_t* units, std::size_t size) {
  MemoryOutput& output = *static_cast<MemoryOutput*>(context);
  if (output.drains++ >= output.drains_allowed) return false;
  for (const char16_t unit : std::u16string_view(units, size)) {
    output.bytes += static_cast<char>(unit & 0xFF);
    output.bytes += static_cast<char>(unit >> 8);
  }
  return true;
}

inline void OpenMemoryInput(InputStream& in, MemoryInput& input) {
  OpenInput(in, FillFromMemory, &input);
}

// A destination collecting into `output`, by default like a pipe (buffered,
// Shift_JIS, "\n"); change its fields to stand for a terminal or a console.
inline Destination ToMemory(MemoryOutput& output) {
  return {.drain = DrainToMemory,
          .drain_utf16 = DrainUtf16ToMemory,
          .context = &output,
          .line_end = "\n"};
}

}  // namespace quickpick

#endif  // QUICKPICK_CONSOLE_MEMORY_STREAMS_H_
