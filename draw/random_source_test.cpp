#include "draw/random_source.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quickpick {
namespace {

TEST(RandomSourceTest, UnseededSourceStartsFromOne) {
  RandomSource unseeded;
  RandomSource seeded;
  Seed(seeded, 1);
  EXPECT_EQ(Next(unseeded), Next(seeded));
}

// Pins the recurrence and the output bits: any change here changes every
// ticket any seed will ever produce.
TEST(RandomSourceTest, GoldenSequences) {
  struct Row {
    const char* name;
    std::uint32_t seed;
    int first[6];
  };
  const Row rows[] = {
      {"seed 0", 0, {38, 7719, 21238, 2437, 8855, 11797}},
      {"seed 1", 1, {41, 18467, 6334, 26500, 19169, 15724}},
      {"bit 31 of the state is dropped", 0x80000000u, {38, 7719, 21238, 2437, 8855, 11797}},
      {"largest seed", 0xFFFFFFFFu, {35, 29739, 3374, 11141, 31308, 7870}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RandomSource source;
    Seed(source, row.seed);
    for (int expected : row.first) EXPECT_EQ(Next(source), expected);
  }
}

TEST(RandomSourceTest, EveryValueIsFifteenBits) {
  RandomSource source;
  Seed(source, 0x9E3779B9u);
  int seen_high = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    const int value = Next(source);
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 32767);
    seen_high |= value;
  }
  EXPECT_EQ(seen_high, 0x7FFF);  // all fifteen bits do occur
}

TEST(RandomSourceTest, SameSeedSameSequenceAndCopiesFork) {
  RandomSource a;
  RandomSource b;
  Seed(a, 12345);
  Seed(b, 12345);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Next(a), Next(b));
  RandomSource copy = a;
  EXPECT_EQ(Next(copy), Next(a));
}

}  // namespace
}  // namespace quickpick
