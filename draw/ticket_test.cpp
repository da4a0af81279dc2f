#include "draw/ticket.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "draw/random_source.h"
#include "draw/ticket_reference.h"

namespace quickpick {
namespace {

// How many values a draw took, told by stepping a copy of the start state.
int CallsBetween(RandomSource before, const RandomSource& after) {
  for (int calls = 0; calls < 1000; ++calls) {
    if (before.state == after.state) return calls;
    Next(before);
  }
  return -1;
}

struct GoldenTicket {
  Ticket numbers;
  int calls;
};

// Pins the draw: these tickets, in this order, taking these many values.
TEST(DrawTicketTest, GoldenTickets) {
  struct Row {
    const char* name;
    std::uint32_t seed;
    GoldenTicket tickets[2];
  };
  const Row rows[] = {
      {"seed 0", 0, {{{1, 4, 8, 20, 21}, 5}, {{4, 15, 16, 18, 27}, 5}}},
      // The third value repeats 11 and is drawn anew; drawn as 11 23 27 12 8.
      {"seed 1 redraws", 1, {{{8, 11, 12, 23, 27}, 6}, {{2, 6, 9, 24, 29}, 6}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RandomSource source;
    Seed(source, row.seed);
    for (const GoldenTicket& golden : row.tickets) {
      const RandomSource before = source;
      EXPECT_EQ(DrawTicket(source), golden.numbers);
      EXPECT_EQ(CallsBetween(before, source), golden.calls);
    }
  }
}

// The fast draw against the rule as stated, ticket after ticket from many
// seeds: same numbers, same order, same state afterwards (hence the same calls).
TEST(DrawTicketTest, AgreesWithTheRuleOverManySeeds) {
  for (std::uint32_t i = 0; i < 2000; ++i) {
    const std::uint32_t seed = i * 2654435761u;  // spread over the whole range
    RandomSource fast;
    RandomSource plain;
    Seed(fast, seed);
    Seed(plain, seed);
    for (int n = 0; n < 100; ++n) {
      const Ticket got = DrawTicket(fast);
      const ReferenceDraw want = DrawTicketByTheRule(plain);
      ASSERT_EQ(got, want.ticket) << "seed " << seed << " ticket " << n;
      ASSERT_EQ(fast.state, plain.state) << "seed " << seed << " ticket " << n;
    }
  }
}

TEST(DrawTicketTest, EveryTicketHoldsFiveDistinctAscendingNumbersInRange) {
  RandomSource source;
  Seed(source, 20261213);
  int first_seen[kHighestNumber + 1] = {};
  for (int n = 0; n < 200'000; ++n) {
    const Ticket ticket = DrawTicket(source);
    ASSERT_GE(ticket[0], 1);
    ASSERT_LE(ticket[kNumbersPerTicket - 1], kHighestNumber);
    for (int p = 1; p < kNumbersPerTicket; ++p) ASSERT_LT(ticket[p - 1], ticket[p]);
    ++first_seen[ticket[0]];
  }
  // Every number can be the smallest except those that leave no room for
  // four larger ones (28 to 31); over 200,000 tickets each of 1 to 27 shows up.
  for (int number = 1; number <= kHighestNumber - kNumbersPerTicket + 1; ++number) {
    EXPECT_GT(first_seen[number], 0) << number;
  }
}

}  // namespace
}  // namespace quickpick
