// For the black-box tests only: a tick count that never changes, so the
// tickets of a run are known in advance. The shipped program never links it.

#include "console/tick_count.h"

namespace quickpick {

std::uint32_t ReadTickCount() { return 1; }

}  // namespace quickpick
