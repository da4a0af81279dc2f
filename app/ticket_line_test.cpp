#include "app/ticket_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quickpick {
namespace {

std::string Line(const Ticket& ticket) {
  const TicketLine line = FormatTicketLine(ticket);
  return std::string(line.bytes, sizeof line.bytes);
}

TEST(FormatTicketLineTest, FieldsAreZeroPaddedAndEachEndsWithABlank) {
  struct Row {
    const char* name;
    Ticket ticket;
    const char* line;
  };
  const Row rows[] = {
      {"mixed", {8, 11, 12, 23, 27}, "08 11 12 23 27 \n"},
      {"lowest five", {1, 2, 3, 4, 5}, "01 02 03 04 05 \n"},
      {"highest five", {27, 28, 29, 30, 31}, "27 28 29 30 31 \n"},
      {"nine and ten", {6, 7, 9, 10, 19}, "06 07 09 10 19 \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Line(row.ticket), row.line);
  }
}

// Every number the draw can produce, in every position, against "%2d" with
// its blanks turned into zeros.
TEST(FormatTicketLineTest, EveryNumberMatchesTheFieldRule) {
  for (int number = 1; number <= kHighestNumber; ++number) {
    char field[8];
    std::snprintf(field, sizeof field, "%2d", number);
    std::string expected_field = field;
    for (char& c : expected_field) c = c == ' ' ? '0' : c;
    for (int position = 0; position < kNumbersPerTicket; ++position) {
      Ticket ticket = {1, 2, 3, 4, 5};
      ticket[position] = number;
      const std::string line = Line(ticket);
      ASSERT_EQ(line.size(), 16u);
      EXPECT_EQ(line.substr(3 * position, 3), expected_field + " ") << number;
    }
  }
}

}  // namespace
}  // namespace quickpick
