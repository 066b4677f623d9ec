// Result of every Wait operation of NuvoCore. Global on purpose: callers use the bare names.
#pragma once

enum EWaitResult {
    eWaitSignalled = 0,  // signalled (event) or acquired (mutex, semaphore)
    eWaitTimeout = 1,    // the time-out ran out first
    eWaitFailed = 2,     // the wait failed; a diagnostic line has been written
};

namespace nuvo_base {
// Time-outs are milliseconds; this value waits without limit, 0 only tests.
inline constexpr unsigned int kInfinite = 0xFFFFFFFFu;
}  // namespace nuvo_base
