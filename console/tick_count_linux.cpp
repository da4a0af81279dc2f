#include <time.h>

#include "console/tick_count.h"

namespace quickpick {

std::uint32_t ReadTickCount() {
  // CLOCK_BOOTTIME counts time spent suspended too, as the tick count of the
  // program's home platform does; CLOCK_MONOTONIC would not.
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const std::uint64_t milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                     static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
  return static_cast<std::uint32_t>(milliseconds);
}

}  // namespace quickpick
