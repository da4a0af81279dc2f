#include <emscripten.h>

#include "console/tick_count.h"

namespace quickpick {
namespace {

// No browser tells the time since the system started; the clock does.
EM_JS(double, MillisecondsSince1970, (), { return Date.now(); });

}  // namespace

// The clock's milliseconds since 1970, modulo 2^32: the seed of the web
// build. Every one of the 2^32 seeds stays reachable.
std::uint32_t ReadTickCount() {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(MillisecondsSince1970()));
}

}  // namespace quickpick
