#include "app/console.h"

namespace quickpick {

void OpenInput(InputStream& in, FillFunction fill, void* context) {
  in.fill = fill;
  in.context = context;
  in.next = in.buffer;
  in.end = in.buffer;
  in.ended = false;
}

void OpenOutput(OutputStream& out, DrainFunction drain, void* context, bool immediate) {
  out.drain = drain;
  out.context = context;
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

}  // namespace quickpick
