#ifndef QUICKPICK_CONSOLE_TICK_COUNT_LINUX_H_
#define QUICKPICK_CONSOLE_TICK_COUNT_LINUX_H_

#include <time.h>

#include <cstdint>

namespace quickpick {

// clock_gettime(2), or a stand-in for it in tests.
using ClockReader = int (*)(clockid_t clock, timespec* now);

// The tick count read through `read_clock`: CLOCK_BOOTTIME's milliseconds,
// truncated to 32 bits. Where that clock fails (a kernel or a sandbox
// without it), CLOCK_MONOTONIC's, then CLOCK_REALTIME's: any of them seeds
// runs differently, where a constant would print the same tickets every time.
// Only if all three fail is the count 0.
std::uint32_t ReadTickCountWith(ClockReader read_clock);

}  // namespace quickpick

#endif  // QUICKPICK_CONSOLE_TICK_COUNT_LINUX_H_
