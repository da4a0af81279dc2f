/*
 * Reads the tick count from Windows itself.
 */
#include <windows.h>

#include "console/tick_count.h"

namespace quickpick {

// The result is already 32 bits wide, so no cast truncates it.
std::uint32_t ReadTickCount() { return GetTickCount(); }

}  // namespace quickpick
