// 1 ms timer resolution on Windows: the multimedia timer service raises the scheduler tick for
// the whole process (sleeps and waits otherwise round up to about 15.6 ms).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <timeapi.h>

#include "core/TimerResolution.h"

namespace nuvarolink::platform {

// TIMERR_NOERROR (0) on success, TIMERR_NOCANDO when the period is out of the system's range.
uint32_t RequestTimerResolution() noexcept { return ::timeBeginPeriod(1); }

}  // namespace nuvarolink::platform
