#include "app/console.h"

namespace quickpick {

void OpenInput(InputStream& in, FillFunction fill, void* context) {
  in.fill = fill;
  in.context = context;
  in.next = in.buffer;
  in.end = in.buffer;
  in.ended = false;
}

void OpenOutput(OutputStream& out, DrainFunction drain, void* context, bool immediate,
                TextEncoding encoding, Utf16DrainFunction drain_utf16) {
  out.drain = drain;
  out.drain_utf16 = drain_utf16;
  out.context = context;
  out.encoding = encoding;
  out.immediate = immediate;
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
  if (out.used != 0 && !out.failed) out.failed = !out.drain(out.context, out.buffer, out.used);
  out.used = 0;
}

void WriteText(OutputStream& out, const Text& text) {
  switch (out.encoding) {
    case TextEncoding::kShiftJis:
      Write(out, text.shift_jis);
      return;
    case TextEncoding::kUtf8:
      Write(out, text.utf8);
      return;
    case TextEncoding::kUtf16:
      Flush(out);
      if (!out.failed)
        out.failed = !out.drain_utf16(out.context, text.utf16.data(), text.utf16.size());
      return;
  }
}

}  // namespace quickpick
