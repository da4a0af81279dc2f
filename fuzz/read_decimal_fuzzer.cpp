// Any bytes into the count reader: the value, whether one was read, and what
// is left unread must agree with the reading rules restated in
// reference_reading.h. The input reaches the reader in small pieces, so a
// number is often split between two fills.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/decimal_reader.h"
#include "console/memory_streams.h"
#include "fuzz/reference_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quickpick::ReferenceReading want = quickpick::ReadByTheRules(text);

  quickpick::MemoryInput input{text, 1 + size % 5};
  auto in = std::make_unique<quickpick::InputStream>();
  quickpick::OpenMemoryInput(*in, input);
  constexpr std::int32_t kUntouched = 0x5EED;
  std::int32_t value = kUntouched;
  const bool read = quickpick::ReadDecimalInteger(*in, value);

  std::string left;
  for (int byte = quickpick::PeekByte(*in); byte != quickpick::kEndOfInput;
       byte = quickpick::PeekByte(*in)) {
    left += static_cast<char>(byte);
    quickpick::SkipByte(*in);
  }
  if (read != want.read) std::abort();
  if (value != (want.read ? want.value : kUntouched)) std::abort();
  if (left != text.substr(want.stopped_at)) std::abort();
  return 0;
}
