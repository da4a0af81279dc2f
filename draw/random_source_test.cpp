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
    ASSERT_LT(value, kValueCount);
    seen_high |= value;
  }
  EXPECT_EQ(seen_high, kValueCount - 1);  // all fifteen bits do occur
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

// Bit 31 never reaches a value, and an odd multiplier keeps two states 2^31
// apart forever, so seeds s and s ^ 2^31 are twins: the same values for good.
// The exhaustive check of the draw relies on this to walk half the states.
TEST(RandomSourceTest, SeedsTwoToThe31ApartGiveTheSameValuesForever) {
  RandomSource seeds;  // a spread of seeds, from the generator itself
  Seed(seeds, 20261214);
  for (int trial = 0; trial < 100; ++trial) {
    std::uint32_t seed = 0;  // 32 bits from three 15-bit values
    for (int part = 0; part < 3; ++part)
      seed = seed << 15 ^ static_cast<std::uint32_t>(Next(seeds));
    SCOPED_TRACE(seed);
    RandomSource source;
    RandomSource twin;
    Seed(source, seed);
    Seed(twin, seed ^ 0x80000000u);
    for (int step = 0; step < 10'000; ++step) {
      ASSERT_EQ(Next(source), Next(twin));
      ASSERT_EQ(source.state ^ twin.state, 0x80000000u);
    }
  }
}

}  // namespace
}  // namespace quickpick
