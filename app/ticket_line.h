#ifndef QUICKPICK_APP_TICKET_LINE_H_
#define QUICKPICK_APP_TICKET_LINE_H_

#include <array>
#include <cassert>
#include <cstring>

#include "draw/ticket.h"

namespace quickpick {

// Five fields of two digits, each followed by a blank, then the line end.
inline constexpr int kTicketLineSize = kNumbersPerTicket * 3 + 1;

struct TicketLine {
  char bytes[kTicketLineSize];
};

namespace internal {

// "00" to "99", two characters per value: a field is copied, not computed.
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int value = 0; value < 100; ++value) {
    pairs[2 * value] = static_cast<char>('0' + value / 10);
    pairs[2 * value + 1] = static_cast<char>('0' + value % 10);
  }
  return pairs;
}();

}  // namespace internal

// The line for `ticket`: each number as "%2d" with its blanks turned into
// zeros (01 to 31), followed by a blank, in ticket order, then "\n".
// Precondition: every number is from 0 to 99, as every drawn ticket's is.
inline TicketLine FormatTicketLine(const Ticket& ticket) {
  TicketLine line;
  char* field = line.bytes;
  for (const std::int32_t number : ticket) {
    assert(number >= 0 && number <= 99);
    std::memcpy(field, &internal::kDigitPairs[2 * number], 2);
    field[2] = ' ';
    field += 3;
  }
  *field = '\n';
  return line;
}

}  // namespace quickpick

#endif  // QUICKPICK_APP_TICKET_LINE_H_
