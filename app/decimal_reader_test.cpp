#include "app/decimal_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "console/memory_streams.h"

namespace quickpick {
namespace {

constexpr std::int32_t kUntouched = 777;

struct Row {
  const char* name;
  const char* input;
  bool read;           // a digit was found
  std::int32_t value;  // kUntouched: the target kept its value
  const char* left;    // what a later read meets
};

const Row kRows[] = {
    {"plain", "42\n", true, 42, "\n"},
    {"zero", "0", true, 0, ""},
    {"leading zeros", "007x", true, 7, "x"},
    {"plus sign", "+4 ", true, 4, " "},
    {"minus sign", "-3\n", true, -3, "\n"},
    {"white space of every kind, across lines", " \t\n\v\f\r\n  3\n", true, 3, "\n"},
    {"letters stop the number", "2abc\n", true, 2, "abc\n"},
    {"a second number is left", "2 5\n", true, 2, " 5\n"},
    {"a second sign is left", "5-1", true, 5, "-1"},
    {"largest", "2147483647", true, 2147483647, ""},
    {"2^31 wraps to the most negative", "2147483648", true, INT32_MIN, ""},
    {"2^32 + 1 wraps to 1", "4294967297", true, 1, ""},
    {"2^32 wraps to 0", "4294967296", true, 0, ""},
    {"wraps for any number of digits", "18446744073709551617", true, 1, ""},
    {"negative wraps too", "-4294967291", true, 5, ""},
    {"most negative", "-2147483648", true, INT32_MIN, ""},
    {"letters first", "abc\n", false, kUntouched, "abc\n"},
    {"blanks then letters", "  x", false, kUntouched, "x"},
    {"sign alone then end", "-", false, kUntouched, ""},
    {"sign then blank", "+ 4", false, kUntouched, " 4"},
    {"two signs", "--4", false, kUntouched, "-4"},
    {"empty", "", false, kUntouched, ""},
    {"only white space", " \n\n ", false, kUntouched, ""},
    {"digits past the ASCII range are not digits", "\xEF\xBC\x93", false, kUntouched,
     "\xEF\xBC\x93"},
};

std::string Rest(InputStream& in) {
  std::string rest;
  for (int byte = PeekByte(in); byte != kEndOfInput; byte = PeekByte(in)) {
    rest += static_cast<char>(byte);
    SkipByte(in);
  }
  return rest;
}

TEST(ReadDecimalIntegerTest, ReadsByTheRules) {
  // One byte per fill as well as all at once: a number cut between two fills
  // must read the same.
  for (const std::size_t chunk : {kInputBufferSize, std::size_t{1}}) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(row.name) + ", chunk " + std::to_string(chunk));
      MemoryInput input{row.input, chunk};
      auto in = std::make_unique<InputStream>();
      OpenMemoryInput(*in, input);
      std::int32_t value = kUntouched;
      EXPECT_EQ(ReadDecimalInteger(*in, value), row.read);
      EXPECT_EQ(value, row.value);
      EXPECT_EQ(Rest(*in), row.left);
    }
  }
}

TEST(ReadDecimalIntegerTest, EndOfInputIsMetAgainWithoutAskingAgain) {
  MemoryInput input{"7"};
  auto in = std::make_unique<InputStream>();
  OpenMemoryInput(*in, input);
  std::int32_t value = 0;
  ASSERT_TRUE(ReadDecimalInteger(*in, value));  // meets the end after the 7
  EXPECT_FALSE(ReadDecimalInteger(*in, value));
  EXPECT_FALSE(ReadDecimalInteger(*in, value));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(input.fills, 2);  // the bytes, then one end; a terminal gives one end per Ctrl-D
}

}  // namespace
}  // namespace quickpick
