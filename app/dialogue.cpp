#include "app/dialogue.h"

#include "app/decimal_reader.h"
#include "app/messages.h"
#include "app/ticket_line.h"
#include "console/tick_count.h"
#include "draw/random_source.h"
#include "draw/ticket.h"

namespace quickpick {

int RunDialogueOn(InputStream& in, OutputStream& out, std::uint32_t tick_count) {
  RandomSource source;
  Seed(source, tick_count);

  WriteText(out, kPrompt);
  Flush(out);
  std::int32_t count = 0;  // what an entry without a number stands for
  ReadDecimalInteger(in, count);

  if (count < 1) WriteText(out, kCountError);
  WriteTicketLines(out, source, count);

  Write(out, kPauseRequest);
  Flush(out);
  std::int32_t ignored = 0;
  ReadDecimalInteger(in, ignored);
  return 0;
}

void WriteTicketLines(OutputStream& out, RandomSource& source, std::int32_t count) {
  for (std::int32_t drawn = 0; drawn < count && !out.failed; ++drawn) {
    char* const line = Reserve(out, kTicketFieldsSize + kLongestLineEnd);
    Commit(out, FormatTicketLineTo(DrawTicket(source), out.to.line_end, line));
  }
}

int RunDialogue() {
  // The seed is the time the program started, not the time the user answered.
  const std::uint32_t tick_count = ReadTickCount();
  // Static: the buffers are the program's only sizeable memory, fixed for any count.
  // constinit: set up before the program starts, so no guard against a second
  // initialisation (and none of the run-time support such a guard needs).
  constinit static InputStream in{};
  constinit static OutputStream out{};
  OpenStandardInput(in);
  OpenStandardOutput(out);
  return RunDialogueOn(in, out, tick_count);
}

}  // namespace quickpick
