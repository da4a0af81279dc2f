#ifndef QUICKPICK_CONSOLE_TICK_COUNT_H_
#define QUICKPICK_CONSOLE_TICK_COUNT_H_

#include <cstdint>

namespace quickpick {

// Milliseconds since the system started, truncated to 32 bits (it wraps about
// every 49.7 days). One file per platform defines it; the build picks one.
// In a JavaScript host, which cannot tell the time since start-up, it is the
// clock's milliseconds since 1970, truncated the same way.
std::uint32_t ReadTickCount();

}  // namespace quickpick

#endif  // QUICKPICK_CONSOLE_TICK_COUNT_H_
