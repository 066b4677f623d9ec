// The clocks (monotonic, high-resolution counter, local time) and sleeping.
#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "platform/Platform.h"
#include "platform/posix/PosixSync.h"

namespace nuvo_base::platform {

std::uint64_t MonotonicNanoseconds() { return NowNanoseconds(CLOCK_MONOTONIC); }

std::uint64_t PerformanceCounter() { return NowNanoseconds(CLOCK_MONOTONIC); }

std::uint64_t PerformanceFrequency() { return 1000000000ull; }

LocalDateTime ReadLocalDateTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    return LocalDateTime{
        static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint16_t>(local.tm_mon + 1),
        static_cast<std::uint16_t>(local.tm_mday),        static_cast<std::uint16_t>(local.tm_hour),
        static_cast<std::uint16_t>(local.tm_min),         static_cast<std::uint16_t>(local.tm_sec),
        static_cast<std::uint16_t>(now.tv_nsec / 1000000)};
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
