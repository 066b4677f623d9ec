// 1 ms timer resolution: Windows raises its scheduler tick through the multimedia timer service;
// elsewhere timers and sleeps already have a resolution finer than 1 ms, so there is nothing to
// ask for.
#include "core/TimerResolution.h"

#if defined(_WIN32)
#include <windows.h>
#include <timeapi.h>
#endif

namespace nuvarolink::platform {

uint32_t RequestTimerResolution() noexcept {
#if defined(_WIN32)
    return timeBeginPeriod(1);
#else
    return 0;
#endif
}

}  // namespace nuvarolink::platform
