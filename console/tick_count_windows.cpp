#include <windows.h>

#include "app/tick_count.h"

namespace quickpick {

std::uint32_t ReadTickCount() { return GetTickCount(); }

}  // namespace quickpick
