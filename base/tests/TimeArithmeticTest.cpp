// The clock arithmetic behind CTimer::GetTime and CStopWatch, with readings far beyond what a
// test could wait for: the 2^32 ms wrap and counters whose product with 10^6 passes 2^64.
#include <gtest/gtest.h>

#include <cstdint>

#include "TimeArithmetic.h"

namespace {

using nuvo_base::MillisecondsFromNanoseconds;
using nuvo_base::ScaleCount;

TEST(TimeArithmetic, GetTimeDifferencesHoldAcrossTheThirtyTwoBitWrap) {
    constexpr std::uint64_t kMs = 1000000;
    constexpr std::uint64_t kWrapMs = 1ull << 32;  // 49.7 days
    struct Case {
        std::uint64_t startMs, endMs;
    };
    for (const Case& c :
         {Case{0, 30}, Case{kWrapMs - 10, kWrapMs + 20}, Case{kWrapMs * 3 - 1, kWrapMs * 3 + 29}}) {
        SCOPED_TRACE(c.startMs);
        const unsigned long start = MillisecondsFromNanoseconds(c.startMs * kMs + 123);
        const unsigned long end = MillisecondsFromNanoseconds(c.endMs * kMs + 999999);
        EXPECT_EQ(end - start, c.endMs - c.startMs);
    }
}

TEST(TimeArithmetic, ScaleCountIsExactWithoutOverflow) {
    constexpr std::uint64_t kGiga = 1000000000;
    struct Case {
        std::uint64_t count, frequency, units, expected;
    };
    const Case cases[] = {
        {0, kGiga, 1000000, 0},
        {1999, kGiga, 1000000, 1},                  // rounds down
        {100 * 1000000ull, kGiga, 1000, 100},       // 100 ms in ms
        {100 * 1000000ull, kGiga, 1000000, 100000}, // 100 ms in us
      // A nanosecond counter after 30 days: count × 10^6 is far beyond 2^64.
        {30ull * 86400 * kGiga, kGiga, 1000000, 30ull * 86400 * 1000000},
      // The largest reading there is, in microseconds.
        {UINT64_MAX, kGiga, 1000000, UINT64_MAX / 1000},
      // A 3.579545 MHz counter: one second is exactly 10^6 us (not count / 3).
        {3579545, 3579545, 1000000, 1000000},
      // A counter slower than the unit: no division by zero.
        {500, 500, 1000000, 1000000},
        {12345, 0, 1000, 0},
      // Counters so fast that the remainder times the unit passes 2^64.
        {1ull << 62, 1ull << 63, 1000000, 500000},
        {UINT64_MAX - 1, UINT64_MAX, 1000000, 999999},
        {(1ull << 63) + 3 * (1ull << 61), 1ull << 63, 1000000000, 1750000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " @ " << c.frequency << " Hz");
        EXPECT_EQ(ScaleCount(c.count, c.frequency, c.units), c.expected);
    }
}

}  // namespace
