#ifndef QUICKPICK_APP_TICKET_LINE_H_
#define QUICKPICK_APP_TICKET_LINE_H_

#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "draw/ticket.h"

namespace quickpick {

// Five fields of two digits, each followed by a blank.
inline constexpr int kTicketFieldsSize = kNumbersPerTicket * 3;

// The fields, then the line end "\n".
inline constexpr int kTicketLineSize = kTicketFieldsSize + 1;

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

// Writes the line for `ticket` at `into`: each number as "%2d" with its
// blanks turned into zeros (01 to 31), followed by a blank, in ticket order,
// then `line_end` ("\n", or "\r\n" where the platform's line end is written
// by the program itself). Returns the bytes written, kTicketFieldsSize +
// line_end.size(). Writing in place spares the hot path a copy.
// Preconditions: every number is from 0 to 99, as every drawn ticket's is;
// line_end is 1 or 2 bytes; `into` has room for the bytes written and for at
// least kTicketLineSize (the last field is stored as four bytes).
inline std::size_t FormatTicketLineTo(const Ticket& ticket, std::string_view line_end, char* into) {
  assert(!line_end.empty() && line_end.size() <= 2);
  char* const start = into;
  for (const std::int32_t number : ticket) {
    assert(number >= 0 && number <= 99);
    std::memcpy(into, internal::kFields[number].data(), 4);
    into += 3;
  }
  into[0] = line_end[0];
  if (line_end.size() == 2) into[1] = line_end[1];
  return static_cast<std::size_t>(into - start) + line_end.size();
}

// The line for `ticket` with the line end "\n", as FormatTicketLineTo writes it.
inline TicketLine FormatTicketLine(const Ticket& ticket) {
  TicketLine line;
  FormatTicketLineTo(ticket, "\n", line.bytes);
  return line;
}

}  // namespace quickpick

#endif  // QUICKPICK_APP_TICKET_LINE_H_
