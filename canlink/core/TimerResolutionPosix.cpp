// 1 ms timer resolution on POSIX systems: timers and sleeps already resolve finer than 1 ms, so
// there is nothing to ask for.
#include "core/TimerResolution.h"

namespace nuvarolink::platform {

uint32_t RequestTimerResolution() noexcept { return 0; }

}  // namespace nuvarolink::platform
