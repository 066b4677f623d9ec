// Timed waits run on the monotonic clock: this program reads a shifted wall clock (its own
// clock_gettime stands in for the C library's), as if the time had been set, and every timed
// wait must still take its time.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "nuvo_base/NuvoCore.h"

namespace {
std::atomic<long long> gWallClockShiftSeconds{0};
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
    const long rc = syscall(SYS_clock_gettime, clock, now);
    if (rc == 0 && clock == CLOCK_REALTIME) now->tv_sec += static_cast<time_t>(gWallClockShiftSeconds.load());
    return static_cast<int>(rc);
}

namespace {

using Clock = std::chrono::steady_clock;

TEST(WallClock, TimedWaitsIgnoreASetClock) {
    nuvo_base::CMutex mutex;
    ASSERT_EQ(mutex.Wait(0), eWaitSignalled);  // held here, so other threads time out
    nuvo_base::CEvent event;
    nuvo_base::CSemaphore semaphore(0);

    struct Case {
        const char* what;
        long long shiftSeconds;
    };
    for (const Case& shift : {Case{"clock set back 1 h", -3600}, Case{"clock set forward 5 s", 5}}) {
        SCOPED_TRACE(shift.what);
        struct Wait {
            const char* what;
            std::function<EWaitResult()> wait;
        };
        const Wait waits[] = {
            {"CMutex", [&] { return mutex.Wait(200); }},
            {"CEvent", [&] { return event.Wait(200); }},
            {"CSemaphore", [&] { return semaphore.Wait(200); }},
        };
        for (const Wait& w : waits) {
            SCOPED_TRACE(w.what);
            EWaitResult result = eWaitFailed;
            Clock::duration took{};
            std::thread([&] {
                gWallClockShiftSeconds = shift.shiftSeconds;
                const Clock::time_point start = Clock::now();
                result = w.wait();
                took = Clock::now() - start;
                gWallClockShiftSeconds = 0;
            }).join();
            EXPECT_EQ(result, eWaitTimeout);
            EXPECT_GE(took, std::chrono::milliseconds(190));
            EXPECT_LT(took, std::chrono::milliseconds(3000));
        }
    }
    mutex.Release();
}

}  // namespace
