#include "app/ticket_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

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

// The line end is the destination's; nothing is written past it.
TEST(FormatTicketLineToTest, EndsWithTheGivenLineEnd) {
  struct Row {
    const char* name;
    std::string_view line_end;
    std::string_view line;
  };
  const Row rows[] = {
      {"line feed", "\n", "08 11 12 23 27 \n"},
      {"CR LF", "\r\n", "08 11 12 23 27 \r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char bytes[32];
    std::memset(bytes, '#', sizeof bytes);
    const std::size_t size = FormatTicketLineTo({8, 11, 12, 23, 27}, row.line_end, bytes);
    EXPECT_EQ(std::string_view(bytes, size), row.line);
    EXPECT_EQ(bytes[size], '#');
  }
}

}  // namespace
}  // namespace quickpick
