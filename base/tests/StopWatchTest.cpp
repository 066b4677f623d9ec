// Time of day and CStopWatch: consistent fields, durations in their units, copies running on,
// and readings that never go backwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <thread>
#include <vector>

#include "nuvo_base/StopWatch.h"
#include "nuvo_base/TimeOfDay.h"

using nuvo_base::CStopWatch;

namespace {

// Converts a clock reading to milliseconds since midnight; for example 1:02:03.004 gives
// ((1·60+2)·60+3)·1000+4 = 3723004, and the largest value, 86399999, fits an int.
int MillisecondOfDay(unsigned h, unsigned m, unsigned s, unsigned ms) {
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

TEST(TimeOfDay, BothFormsAndTheDateAgreeWithTheSystemsLocalTime) {
    nuvo_base::TIME record{};
    unsigned short h = 0, m = 0, s = 0, ms = 0, year = 0, month = 0, day = 0;
    // Taken before both CurrentTime calls, so the library's reading should be at or just after
    // this second.
    const time_t before = time(nullptr);
    nuvo_base::CurrentTime(record);
    nuvo_base::CurrentTime(h, m, s, ms);
    nuvo_base::CurrentDate(year, month, day);
    const tm local = *std::localtime(&before);  // no other thread reads the local time here

    EXPECT_LT(record.hour, 24);
    EXPECT_LT(record.minute, 60);
    EXPECT_LT(record.second, 60);
    EXPECT_LT(record.millisecond, 1000);
  // Called one right after the other: within a second of each other (around midnight, the
  // day wraps).
    const int a = MillisecondOfDay(record.hour, record.minute, record.second, record.millisecond);
    const int b = MillisecondOfDay(h, m, s, ms);
    // Either b is 0 to 999 ms after a, or the day wrapped between the calls: a = 86399500
    // (23:59:59.500) and b = 100 give a − b = 86399400, which is above 86399000.
    EXPECT_TRUE((b - a >= 0 && b - a < 1000) || a - b > 86399000) << a << " " << b;
    const int systemSecond = MillisecondOfDay(local.tm_hour, local.tm_min, local.tm_sec, 0) / 1000;
    // Adding 86400 before the modulo keeps the difference non-negative across midnight:
    // systemSecond 86399 with a/1000 = 0 gives (0 − 86399 + 86400) % 86400 = 1.
    EXPECT_LE((a / 1000 - systemSecond + 86400) % 86400, 2);
    EXPECT_EQ(year, local.tm_year + 1900);
    EXPECT_EQ(month, local.tm_mon + 1);
    EXPECT_TRUE(day == local.tm_mday || day == local.tm_mday % 28 + 1);  // midnight between
}

TEST(StopWatch, DurationsInTheirUnits) {
    CStopWatch watch;
    // The watch starts counting when it is constructed, so a fresh one reads close to zero.
    EXPECT_LT(watch.GetDuration_S(), 0.05);
    EXPECT_LT(watch.GetDuration_mS(), 50u);
    usleep(100000);
    const std::uint64_t ms = watch.GetDuration_mS();
    const std::uint64_t us = watch.GetDuration_nS();  // microseconds
    const double seconds = watch.GetDuration_S();
    EXPECT_GE(ms, 100u);
    EXPECT_LT(ms, 3000u);
    EXPECT_GE(us, 100000u);
    // The microsecond value is read after the millisecond value, so even rounded down it cannot be
    // smaller.
    EXPECT_GE(us / 1000, ms);
    EXPECT_GE(seconds * 1000, static_cast<double>(ms));
    EXPECT_LT(seconds, 3.5);

    // Start resets the starting point to now.
    watch.Start();
    EXPECT_LT(watch.GetDuration_mS(), 50u);
}

TEST(StopWatch, CopyRunsOnIndependently) {
    CStopWatch first;
    usleep(50000);
    CStopWatch copy(first);
    // The copy takes over the original's starting point, so it already shows the 50 ms slept.
    EXPECT_GE(copy.GetDuration_mS(), 50u);  // the same start
    first.Start();
    // After its restart, the original shows less time than the copy that kept the old start.
    EXPECT_LT(first.GetDuration_mS(), copy.GetDuration_mS());
    CStopWatch assigned;
    // The assigned watch takes over the start of the freshly restarted original, and the copy is
    // restarted after that, so the copy shows no more time than it; the 1000 of slack covers
    // whichever operand is read first.
    assigned = first;
    copy.Start();
    EXPECT_LE(copy.GetDuration_nS(), assigned.GetDuration_nS() + 1000);
}

TEST(StopWatch, TickCountIsTheCounterInMicrosecondsAndNeverGoesBackwards) {
    CStopWatch watch;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The same monotonic clock in microseconds, read just before GetTickCount; the reading must
    // come at or after it and less than a second later.
    const std::uint64_t expected = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    const std::uint64_t ticks = watch.GetTickCount();
    EXPECT_GE(ticks, expected);
    EXPECT_LT(ticks, expected + 1000000);

  // Shared by several threads, each sees its own readings rise.
    std::vector<std::thread> threads;
    // Atomic because all four threads add to it through their by-reference capture.
    std::atomic<int> backwards{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread keeps its own last value, so only the order within a thread is checked.
            std::uint64_t last = 0;
            for (int i = 0; i < 20000; ++i) {
                const std::uint64_t value = watch.GetTickCount();
                if (value < last) ++backwards;
                last = value;
            }
        });
    }
    // Joined before the count is read, so every thread's increments are in.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(backwards, 0);
}

}  // namespace
