#include "app/decimal_reader.h"

namespace quickpick {
namespace {

bool IsWhiteSpace(int byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }
bool IsDigit(int byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

bool ReadDecimalInteger(InputStream& in, std::int32_t& value) {
  int byte = PeekByte(in);
  while (IsWhiteSpace(byte)) {
    SkipByte(in);
    byte = PeekByte(in);
  }
  const bool negative = byte == '-';
  if (byte == '-' || byte == '+') {
    SkipByte(in);
    byte = PeekByte(in);
  }
  if (!IsDigit(byte)) return false;
  std::uint32_t magnitude = 0;  // unsigned: the wrap-around is defined
  do {
    magnitude = magnitude * 10u + static_cast<std::uint32_t>(byte - '0');
    SkipByte(in);
    byte = PeekByte(in);
  } while (IsDigit(byte));
  if (negative) magnitude = 0u - magnitude;
  value = static_cast<std::int32_t>(magnitude);  // modulo 2^32 since C++20
  return true;
}

}  // namespace quickpick
