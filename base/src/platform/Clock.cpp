// Monotonic milliseconds and sleeping.
#include <time.h>

#include <cerrno>

#include "platform/Platform.h"
#include "platform/PosixSync.h"

namespace nuvo_base::platform {

std::uint32_t MonotonicMilliseconds() {
  return static_cast<std::uint32_t>(NowNanoseconds(CLOCK_MONOTONIC) / 1000000ull);
}

void SleepMilliseconds(std::uint32_t milliseconds) {
  // Absolute deadline, so that signals interrupting the sleep do not lengthen it.
  const timespec deadline = DeadlineAfter(CLOCK_MONOTONIC, milliseconds);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace nuvo_base::platform
