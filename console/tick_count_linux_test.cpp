#include "console/tick_count_linux.h"

#include <gtest/gtest.h>

namespace quickpick {
namespace {

// A clock stand-in: the clocks switched on read a time of their own, the
// others fail.
struct FakeClocks {
  static inline bool boottime = true;
  static inline bool monotonic = true;
  static inline bool realtime = true;
  static int Read(clockid_t clock, timespec* now) {
    const bool works = clock == CLOCK_BOOTTIME    ? boottime
                       : clock == CLOCK_MONOTONIC ? monotonic
                       : clock == CLOCK_REALTIME  ? realtime
                                                  : false;
    if (!works) return -1;
    // Each clock its own time; the realtime one past 2^32 milliseconds, so
    // the truncation shows.
    *now = clock == CLOCK_BOOTTIME    ? timespec{12, 345'678'901}
           : clock == CLOCK_MONOTONIC ? timespec{67, 890'000'000}
                                      : timespec{1'765'000'000, 999'999'999};
    return 0;
  }
};

TEST(ReadTickCountWithTest, FallsBackToTheNextClockThatWorks) {
  struct Row {
    const char* name;
    bool boottime, monotonic, realtime;
    std::uint32_t expected;
  };
  const Row rows[] = {
      {"time since boot", true, true, true, 12'345},
      {"no boot clock: monotonic", false, true, true, 67'890},
      {"only the wall clock, modulo 2^32", false, false, true,
       static_cast<std::uint32_t>(1'765'000'000'999ull)},
      {"no clock at all", false, false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClocks::boottime = row.boottime;
    FakeClocks::monotonic = row.monotonic;
    FakeClocks::realtime = row.realtime;
    EXPECT_EQ(ReadTickCountWith(FakeClocks::Read), row.expected);
  }
}

}  // namespace
}  // namespace quickpick
