// pthread helpers of the platform layer (see PosixSync.h).
#include "platform/posix/PosixSync.h"

#include <cerrno>

namespace nuvo_base::platform {

// Sets each attribute only when its flag asks for it. The attribute object is destroyed right
// after init, which does not affect the mutex. Gives pthread_mutex_init's code, 0 on success.
int InitLock(pthread_mutex_t* mutex, LockKind kind) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (kind.processShared) pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (kind.recursive) pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (kind.robust) pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int rc = pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return rc;
}

int InitCondition(pthread_cond_t* condition, bool processShared) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Timed waits measure their absolute deadline on the monotonic clock, so take it from
    // DeadlineAfter(CLOCK_MONOTONIC, ...); changing the wall clock does not move it.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (processShared) pthread_condattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    const int rc = pthread_cond_init(condition, &attributes);
    pthread_condattr_destroy(&attributes);
    return rc;
}

void LockRecovering(pthread_mutex_t* mutex) {
    // With a robust mutex whose owner died, the lock comes back held with EOWNERDEAD; marking it
    // consistent keeps it usable after the next unlock.
    if (pthread_mutex_lock(mutex) == EOWNERDEAD) pthread_mutex_consistent(mutex);
}

std::uint64_t NowNanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    // For example, 2 s and 5 ns gives 2000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

// For example, 1500000000 ns becomes 1 s and 500000000 ns.
timespec ToTimespec(std::uint64_t nanoseconds) {
    timespec result{};
    result.tv_sec = static_cast<time_t>(nanoseconds / 1000000000ull);
    result.tv_nsec = static_cast<long>(nanoseconds % 1000000000ull);
    return result;
}

timespec DeadlineAfter(clockid_t clock, std::uint32_t milliseconds) {
    // Gives an absolute deadline; 250 ms adds 250000000 ns to now.
    return ToTimespec(NowNanoseconds(clock) + static_cast<std::uint64_t>(milliseconds) * 1000000ull);
}

int WaitCondition(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline) {
    const int rc =
        deadline ? pthread_cond_timedwait(condition, mutex, deadline) : pthread_cond_wait(condition, mutex);
    // A lock taken back from a dead owner is repaired and reported as an ordinary wake-up (0), so
    // callers recheck their condition.
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(mutex);
        return 0;
    }
    return rc;
}

}  // namespace nuvo_base::platform
