#include "console/tick_count_linux.h"

#include "console/tick_count.h"

namespace quickpick {

std::uint32_t ReadTickCountWith(ClockReader read_clock) {
  // CLOCK_BOOTTIME counts time spent suspended too, as the tick count of the
  // program's home platform does; CLOCK_MONOTONIC would not.
  constexpr clockid_t kClocks[] = {CLOCK_BOOTTIME, CLOCK_MONOTONIC, CLOCK_REALTIME};
  for (const clockid_t clock : kClocks) {
    timespec now{};
    if (read_clock(clock, &now) != 0) continue;
    const std::uint64_t milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                       static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
    return static_cast<std::uint32_t>(milliseconds);
  }
  return 0;
}

std::uint32_t ReadTickCount() { return ReadTickCountWith(clock_gettime); }

}  // namespace quickpick
