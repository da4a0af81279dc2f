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

// Each number's field with its trailing blank, "00 " to "99 ", padded to four
// bytes so that a field is one 4-byte load and one store; each store's fourth
// byte is overwritten by the next field or the line end.
inline constexpr std::array<std::array<char, 4>, 100> kFields = [] {
  std::array<std::array<char, 4>, 100> fields{};
  for (int value = 0; value < 100; ++value) {
    fields[value] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10), ' ',
                     '\0'};
  }
  return fields;
}();

}  // namespace internal

// Writes the line for `ticket` to the kTicketLineSize bytes at `into`: each
// number as "%2d" with its blanks turned into zeros (01 to 31), followed by a
// blank, in ticket order, then "\n". Writing in place spares the hot path a
// copy. Precondition: every number is from 0 to 99, as every drawn ticket's is.
inline void FormatTicketLineTo(const Ticket& ticket, char* into) {
  for (const std::int32_t number : ticket) {
    assert(number >= 0 && number <= 99);
    std::memcpy(into, internal::kFields[number].data(), 4);
    into += 3;
  }
  *into = '\n';
}

// The line for `ticket`, as FormatTicketLineTo writes it.
inline TicketLine FormatTicketLine(const Ticket& ticket) {
  TicketLine line;
  FormatTicketLineTo(ticket, line.bytes);
  return line;
}

}  // namespace quickpick

#endif  // QUICKPICK_APP_TICKET_LINE_H_
