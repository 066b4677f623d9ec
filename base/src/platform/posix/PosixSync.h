// Small helpers over pthread mutexes and condition variables, used by every kernel object of
// the platform layer. Locks may live in shared memory (process-shared, robust) or in-process.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

namespace nuvo_base::platform {

struct LockKind {
    bool processShared = false;
    bool recursive = false;
    bool robust = false;
};

int InitLock(pthread_mutex_t* mutex, LockKind kind);
// Conditions run on CLOCK_MONOTONIC so that a change of the wall clock moves no deadline.
int InitCondition(pthread_cond_t* condition, bool processShared);

// Locks; an owner that died while holding a robust lock is forgiven (the state it guards is
// a few words that are consistent between single stores).
void LockRecovering(pthread_mutex_t* mutex);

class LockGuard {
public:
    explicit LockGuard(pthread_mutex_t* mutex) : mutex_(mutex) { LockRecovering(mutex_); }
    ~LockGuard() { pthread_mutex_unlock(mutex_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    pthread_mutex_t* mutex_;
};

// Absolute deadline `milliseconds` from now on `clock`.
timespec DeadlineAfter(clockid_t clock, std::uint32_t milliseconds);
std::uint64_t NowNanoseconds(clockid_t clock);
timespec ToTimespec(std::uint64_t nanoseconds);

// Waits until `deadline` (CLOCK_MONOTONIC, null: no limit). 0, ETIMEDOUT or an error number.
int WaitCondition(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline);

}  // namespace nuvo_base::platform
