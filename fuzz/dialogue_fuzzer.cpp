// Any bytes into the whole dialogue, with a fixed tick count. The output must
// be the prompt, then the error message or exactly `count` well-formed ticket
// lines, then the pause request, and nothing else. Counts above kMaxCount are
// skipped so that every run stays short.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/dialogue.h"
#include "app/messages.h"
#include "console/memory_streams.h"
#include "draw/ticket.h"
#include "fuzz/reference_reading.h"

namespace {

constexpr std::int32_t kMaxCount = 2000;
constexpr std::uint32_t kTick = 1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Five fields "NN " of distinct ascending numbers from 01 to 31, then "\n".
bool IsTicketLine(std::string_view line) {
  if (line.size() != 16 || line[15] != '\n') return false;
  int previous = 0;
  for (int field = 0; field < quickpick::kNumbersPerTicket; ++field) {
    const char* f = line.data() + 3 * field;
    if (!IsDigit(f[0]) || !IsDigit(f[1]) || f[2] != ' ') return false;
    const int number = (f[0] - '0') * 10 + (f[1] - '0');
    if (number <= previous || number > quickpick::kHighestNumber) return false;
    previous = number;
  }
  return true;
}

bool Consume(std::string_view& rest, std::string_view expected) {
  if (rest.substr(0, expected.size()) != expected) return false;
  rest.remove_prefix(expected.size());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quickpick::ReferenceReading reading = quickpick::ReadByTheRules(text);
  const std::int32_t count = reading.read ? reading.value : 0;
  if (count > kMaxCount) return 0;

  quickpick::MemoryInput input{text, 1 + size % 3};
  quickpick::MemoryOutput output;
  auto in = std::make_unique<quickpick::InputStream>();
  auto out = std::make_unique<quickpick::OutputStream>();
  quickpick::OpenMemoryInput(*in, input);
  quickpick::Destination to = quickpick::ToMemory(output);
  to.immediate = size % 2 == 1;
  quickpick::OpenOutput(*out, to);
  if (quickpick::RunDialogueOn(*in, *out, kTick) != 0) std::abort();

  std::string_view rest = output.bytes;
  if (!Consume(rest, quickpick::kPrompt.shift_jis)) std::abort();
  if (count < 1) {
    if (!Consume(rest, quickpick::kCountError.shift_jis)) std::abort();
  } else {
    for (std::int32_t i = 0; i < count; ++i) {
      if (!IsTicketLine(rest.substr(0, 16))) std::abort();
      rest.remove_prefix(16);
    }
  }
  if (rest != quickpick::kPauseRequest) std::abort();
  return 0;
}
