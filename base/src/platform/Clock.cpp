// Monotonic milliseconds and sleeping.
#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "platform/Platform.h"
#include "platform/PosixSync.h"

namespace nuvo_base::platform {

std::uint32_t MonotonicMilliseconds() {
  return static_cast<std::uint32_t>(NowNanoseconds(CLOCK_MONOTONIC) / 1000000ull);
}

void SleepMilliseconds(std::uint32_t milliseconds) {
  // A timed wait on a condition nobody signals, to an absolute deadline: signals do not lengthen
  // it, and a thread killed here unwinds the same way as from any other wait of this library
  // (the address sanitizer's runtime cannot follow an unwind out of clock_nanosleep).
  pthread_mutex_t mutex;
  pthread_cond_t never;
  InitLock(&mutex, LockKind{});
  InitCondition(&never, false);
  const timespec deadline = DeadlineAfter(CLOCK_MONOTONIC, milliseconds);
  {
    LockGuard guard(&mutex);
    while (WaitCondition(&never, &mutex, &deadline) == 0) {  // spurious wake-ups only
    }
  }
  pthread_cond_destroy(&never);
  pthread_mutex_destroy(&mutex);
}

}  // namespace nuvo_base::platform
