#include "app/dialogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/ticket_line.h"
#include "console/memory_streams.h"
#include "draw/random_source.h"
#include "draw/ticket_reference.h"

namespace quickpick {
namespace {

constexpr std::uint32_t kTick = 1;  // its first ticket is 08 11 12 23 27

// The first `count` ticket lines for kTick, drawn by the plain rule, each
// ending in `line_end`.
std::string Tickets(int count, std::string_view line_end = "\n") {
  RandomSource source;
  Seed(source, kTick);
  std::string lines;
  for (int i = 0; i < count; ++i) {
    const TicketLine line = FormatTicketLine(DrawTicketByTheRule(source).ticket);
    lines.append(line.bytes, kTicketFieldsSize);
    lines += line_end;
  }
  return lines;
}

std::string Prompt() { return std::string(kPrompt.shift_jis); }
std::string Error() { return std::string(kCountError.shift_jis); }
std::string Pause() { return std::string(kPauseRequest); }

// Units as MemoryOutput records them: two bytes each, low byte first.
std::string Utf16Bytes(std::u16string_view units) {
  std::string bytes;
  for (const char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

struct DialogueRun {
  std::string output;
  std::string left;  // input the dialogue did not consume
  MemoryOutput sink;
};

// How a test's destination differs from a pipe.
struct Target {
  bool immediate = false;
  TextEncoding encoding = TextEncoding::kShiftJis;
  std::string_view line_end = "\n";
  int drains_allowed = 1 << 30;
};

DialogueRun Dialogue(const std::string& input, const Target& target = {}) {
  DialogueRun run;
  MemoryInput source{input};
  run.sink.drains_allowed = target.drains_allowed;
  auto in = std::make_unique<InputStream>();
  auto out = std::make_unique<OutputStream>();
  OpenMemoryInput(*in, source);
  Destination to = ToMemory(run.sink);
  to.immediate = target.immediate;
  to.encoding = target.encoding;
  to.line_end = target.line_end;
  OpenOutput(*out, to);
  EXPECT_EQ(RunDialogueOn(*in, *out, kTick), 0);
  run.output = run.sink.bytes;
  run.left.assign(reinterpret_cast<const char*>(in->next), in->end - in->next);
  run.left += source.text;
  return run;
}

TEST(RunDialogueOnTest, AnswersEveryKindOfEntry) {
  struct Row {
    const char* name;
    std::string input;
    std::string output;
    std::string left;
  };
  const Row rows[] = {
      {"zero", "0\nx\n", Prompt() + Error() + Pause(), "x\n"},
      {"negative", "-3\nx\n", Prompt() + Error() + Pause(), "x\n"},
      {"one", "1\nx\n", Prompt() + "08 11 12 23 27 \n" + Pause(), "x\n"},
      {"letters after the count answer the pause", "2abc\n9\n", Prompt() + Tickets(2) + Pause(),
       "abc\n9\n"},
      {"a second number answers the pause", "2 5\nx\n", Prompt() + Tickets(2) + Pause(), "\nx\n"},
      {"empty lines and blanks first", "\n  3\n\n\nx\n", Prompt() + Tickets(3) + Pause(), "x\n"},
      {"plus sign", "+4\nx\n", Prompt() + Tickets(4) + Pause(), "x\n"},
      {"2^32 + 1 is one", "4294967297\nx\n", Prompt() + Tickets(1) + Pause(), "x\n"},
      {"2^31 is negative", "2147483648\nx\n", Prompt() + Error() + Pause(), "x\n"},
      {"letters first count as zero", "abc\n", Prompt() + Error() + Pause(), "abc\n"},
      {"sign alone counts as zero", "-\nx\n", Prompt() + Error() + Pause(), "x\n"},
      {"end of input counts as zero", "", Prompt() + Error() + Pause(), ""},
      {"end of input at the pause", "2", Prompt() + Tickets(2) + Pause(), ""},
      {"the pause waits past empty lines", "1\n\n\n\n7\n8\n", Prompt() + Tickets(1) + Pause(),
       "\n8\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DialogueRun run = Dialogue(row.input);
    EXPECT_EQ(run.output, row.output);
    EXPECT_EQ(run.left, row.left);
  }
}

// Lines never split across flushes, whatever their length; "\r\n" is where
// the program writes a Windows line end itself.
TEST(RunDialogueOnTest, ManyTicketsCrossTheBufferIntactWithEitherLineEnd) {
  for (const std::string_view line_end : {"\n", "\r\n"}) {
    SCOPED_TRACE(line_end.size());
    const int count = 3 * kOutputBufferSize / kTicketLineSize + 7;
    const DialogueRun run = Dialogue(std::to_string(count) + "\nx\n", {.line_end = line_end});
    EXPECT_EQ(run.output, Prompt() + Tickets(count, line_end) + Pause());
  }
}

// Each question must have left the program before the answer is awaited.
TEST(RunDialogueOnTest, FlushesBeforeEveryRead) {
  struct Probe {
    MemoryInput input{"2 x"};
    MemoryOutput output;
    std::vector<std::string> seen_at_fill;
  } probe;
  auto fill = [](void* context, unsigned char* into, std::size_t capacity) {
    Probe& p = *static_cast<Probe*>(context);
    p.seen_at_fill.push_back(p.output.bytes);
    p.input.chunk = 2;  // "2 " now, "x" at the pause
    return FillFromMemory(&p.input, into, capacity);
  };
  auto in = std::make_unique<InputStream>();
  auto out = std::make_unique<OutputStream>();
  OpenInput(*in, fill, &probe);
  OpenOutput(*out, ToMemory(probe.output));
  RunDialogueOn(*in, *out, kTick);
  ASSERT_EQ(probe.seen_at_fill.size(), 2u);
  EXPECT_EQ(probe.seen_at_fill[0], Prompt());
  EXPECT_EQ(probe.seen_at_fill[1], Prompt() + Tickets(2) + Pause());
}

TEST(RunDialogueOnTest, ToATerminalEveryWriteGoesOutAtOnce) {
  const DialogueRun run = Dialogue("2\nx\n", {.immediate = true});
  EXPECT_EQ(run.output, Prompt() + Tickets(2) + Pause());
  EXPECT_EQ(run.sink.drains, 4);  // prompt, two lines, pause request
}

// The Japanese texts take the encoding the destination was opened with; the
// ASCII lines and the pause request are the same bytes everywhere.
TEST(RunDialogueOnTest, TextsTakeTheDestinationsEncoding) {
  struct Row {
    const char* name;
    TextEncoding encoding;
    bool immediate;
    std::string prompt;
    std::string error;
  };
  const Row rows[] = {
      {"pipe or file", TextEncoding::kShiftJis, false, Prompt(), Error()},
      {"Linux terminal", TextEncoding::kUtf8, true, std::string(kPrompt.utf8),
       std::string(kCountError.utf8)},
      {"Windows console", TextEncoding::kUtf16, true, Utf16Bytes(kPrompt.utf16),
       Utf16Bytes(kCountError.utf16)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Target target = {.immediate = row.immediate, .encoding = row.encoding};
    EXPECT_EQ(Dialogue("0\nx\n", target).output, row.prompt + row.error + Pause());
    EXPECT_EQ(Dialogue("2\nx\n", target).output, row.prompt + Tickets(2) + Pause());
  }
}

// Two billion tickets into output that fails after the prompt: the dialogue
// must notice at the first failed drain, still read the pause entry and
// return 0.
TEST(RunDialogueOnTest, StopsAtTheFirstFailedWriteAndStillEndsNormally) {
  const DialogueRun run = Dialogue("2000000000\n7\ny", {.drains_allowed = 1});
  EXPECT_EQ(run.output, Prompt());
  EXPECT_EQ(run.sink.drains, 2);  // the prompt, then the first full buffer fails
  EXPECT_EQ(run.left, "\ny");     // the pause read still took its entry
}

// A failed stream drops what it is given, so output alone cannot show that
// drawing stopped; the generator can: it must stand exactly one ticket past
// the last line that fitted in the buffer whose write failed.
TEST(WriteTicketLinesTest, DrawsNoTicketAfterAFailedWrite) {
  MemoryOutput sink;
  sink.drains_allowed = 0;
  auto out = std::make_unique<OutputStream>();
  OpenOutput(*out, ToMemory(sink));
  RandomSource source;
  Seed(source, kTick);
  WriteTicketLines(*out, source, 1'000'000);

  // Lines reserved without a flush; the next reservation flushes, which fails.
  const int fitting =
      (kOutputBufferSize - kTicketFieldsSize - kLongestLineEnd) / kTicketLineSize + 1;
  RandomSource expected;
  Seed(expected, kTick);
  for (int drawn = 0; drawn < fitting + 1; ++drawn) DrawTicketByTheRule(expected);
  EXPECT_TRUE(out->failed);
  EXPECT_EQ(sink.drains, 1);
  EXPECT_EQ(source.state, expected.state);
}

}  // namespace
}  // namespace quickpick
