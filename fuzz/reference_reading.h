#ifndef QUICKPICK_FUZZ_REFERENCE_READING_H_
#define QUICKPICK_FUZZ_REFERENCE_READING_H_

// The reading rules for a decimal integer, restated over a whole string with
// 64-bit arithmetic, to hold the streaming reader against. Shares no code
// with it.

#include <cstdint>
#include <string_view>

namespace quickpick {

struct ReferenceReading {
  bool read;               // a digit was found
  std::int32_t value;      // when read
  std::size_t stopped_at;  // index of the first byte left unread
};

inline ReferenceReading ReadByTheRules(std::string_view text) {
  constexpr std::uint64_t kModulus = std::uint64_t{1} << 32;
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t first_digit = i;
  std::uint64_t gathered = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    gathered = (gathered * 10 + static_cast<std::uint64_t>(text[i] - '0')) % kModulus;
    ++i;
  }
  if (i == first_digit) return {false, 0, i};
  if (negative) gathered = (kModulus - gathered) % kModulus;
  const std::int64_t wrapped = gathered >= kModulus / 2 ? static_cast<std::int64_t>(gathered) -
                                                              static_cast<std::int64_t>(kModulus)
                                                        : static_cast<std::int64_t>(gathered);
  return {true, static_cast<std::int32_t>(wrapped), i};
}

}  // namespace quickpick

#endif  // QUICKPICK_FUZZ_REFERENCE_READING_H_
