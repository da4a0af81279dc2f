#include "console/streams.h"

#include <cassert>

namespace quickpick {

void OpenInput(InputStream& in, FillFunction fill, void* context) {
  in.fill = fill;
  in.context = context;
  in.next = in.buffer;
  in.end = in.buffer;
  in.ended = false;
}

void OpenOutput(OutputStream& out, const Destination& to) {
  assert(!to.line_end.empty() && to.line_end.size() <= kLongestLineEnd);
  out.to = to;
  out.failed = false;
  out.used = 0;
}

bool Refill(InputStream& in) {
  if (in.ended) return false;
  const std::size_t got = in.fill(in.context, in.buffer, sizeof in.buffer);
  // The end is sticky: a terminal reports it once per Ctrl-D, yet whatever
  // read saw the end must leave it there for the next read to meet.
  in.ended = got == 0;
  in.next = in.buffer;
  in.end = in.buffer + got;
  return got != 0;
}

void Flush(OutputStream& out) {
  if (out.used != 0 && !out.failed)
    out.failed = !out.to.drain(out.to.context, out.buffer, out.used);
  out.used = 0;
}

void WriteText(OutputStream& out, const Text& text) {
  switch (out.to.encoding) {
    case TextEncoding::kShiftJis:
      Write(out, text.shift_jis);
      return;
    case TextEncoding::kUtf8:
      Write(out, text.utf8);
      return;
    case TextEncoding::kUtf16:
      assert(out.to.drain_utf16 != nullptr);
      Flush(out);
      if (!out.failed)
        out.failed = !out.to.drain_utf16(out.to.context, text.utf16.data(), text.utf16.size());
      return;
  }
}

}  // namespace quickpick
