// SJA1000 bit-timing search: examples, failures leaving results untouched, and a sweep that
// decodes every result independently and checks the rate it really gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nuvarolink/DefaultTiming.h"
#include "nuvarolink/Sja1000Timing.h"

namespace {

// The return code plus both timing registers.
struct Result {
    int32_t rc;
    uint8_t btr0, btr1;
};

Result Search(int32_t rate, int32_t clock, int32_t sjw, int32_t samples, double sp) {
    // Preset to 0xEE, so a failing call that wrote anything shows.
    Result r{0, 0xEE, 0xEE};
    r.rc = SJA1000BaudRate(rate, clock, sjw, samples, sp, &r.btr0, &r.btr1);
    return r;
}

TEST(SJA1000BaudRate, Examples) {
    struct Case {
        int32_t rate, clock, sjw, samples;
        double sp;
        uint8_t btr0, btr1;
    };
    // 250 kbit/s at 16 MHz traces as BRP 1 + 1 = 2, TSEG1 0xC + 1 = 13, TSEG2 1 + 1 = 2, giving 16
    // quanta: 16e6 / (2 * 2 * 16) = 250000, sampled at (1 + 13) / 16 = 87.5%. With three samples,
    // 0xBA sets bit 7, and TSEG1 11 with TSEG2 4 gives 75%.
    const Case cases[] = {
        {250000, 16000000, 0, 1, 87.5, 0x01, 0x1C},  {250000, 16000000, 0, 3, 75.0, 0x01, 0xBA},
        {1000000, 16000000, 0, 1, 87.5, 0x00, 0x05}, {10000, 16000000, 0, 1, 87.5, 0x1F, 0x7F},
        {500000, 16000000, 2, 1, 87.5, 0x80, 0x1C},
    };
    for (const auto& c : cases) {
        const Result r = Search(c.rate, c.clock, c.sjw, c.samples, c.sp);
        EXPECT_EQ(r.rc, 0) << c.rate;
        EXPECT_EQ(r.btr0, c.btr0) << c.rate;
        EXPECT_EQ(r.btr1, c.btr1) << c.rate;
    }
    // The search result must agree with the default table's entry.
    EXPECT_EQ(Search(250000, 16000000, 0, 1, 87.5).btr1, FENTRA_default_timing[8][1]);
}

TEST(SJA1000BaudRate, FailuresLeaveResultsUntouched) {
    struct Case {
        const char* what;
        int32_t rate, clock, sjw, samples;
        double sp;
    };
    // Each bad input must return -1 and write neither register.
    const Case cases[] = {
        {"two samples", 250000, 16000000, 0, 2, 87.5},
        {"sjw 4", 250000, 16000000, 4, 1, 87.5},
        {"negative sjw", 250000, 16000000, -1, 1, 87.5},
        {"rate 0", 0, 16000000, 0, 1, 87.5},
        {"clock 0", 250000, 0, 0, 1, 87.5},
        {"unreachable rate", 7000000, 16000000, 0, 1, 87.5},
        {"rate above int range of candidates", std::numeric_limits<int32_t>::max(), 16000000, 0, 1, 87.5},
        {"negative rate", -250000, 16000000, 0, 1, 87.5},
        {"sample point too early for tseg1", 1000000, 16000000, 0, 1, 0.0},
        {"NaN sample point", 250000, 16000000, 0, 1, std::nan("")},
    };
    for (const auto& c : cases) {
        const Result r = Search(c.rate, c.clock, c.sjw, c.samples, c.sp);
        EXPECT_EQ(r.rc, -1) << c.what;
        EXPECT_EQ(r.btr0, 0xEE) << c.what;
        EXPECT_EQ(r.btr1, 0xEE) << c.what;
    }
}

// Every success, decoded from its register fields, programs a rate within a tenth of the
// wanted one.
TEST(SJA1000BaudRate, SweepDecodesToTheWantedRate) {
    int successes = 0;
    for (const int32_t clock : {8000000, 16000000, 24000000}) {
        for (int32_t rate = 5000; rate <= 1000000; rate += 2500) {
            for (const double sp : {60.0, 75.0, 87.5}) {
                const Result r = Search(rate, clock, 1, 1, sp);
                if (r.rc != 0) continue;
                ++successes;
                // Decoding: BRP is btr0's low six bits plus one and SJW its top two bits (1 was
                // asked for). TSEG1 is btr1's low nibble plus one and TSEG2 its bits 4 to 6 plus
                // one. A bit lasts 1 + TSEG1 + TSEG2 quanta of 2 * BRP clock periods.
                const int brp = (r.btr0 & 0x3F) + 1;
                ASSERT_EQ(r.btr0 >> 6, 1);
                const int tseg1 = (r.btr1 & 0x0F) + 1;
                const int tseg2 = ((r.btr1 >> 4) & 0x07) + 1;
                const int quanta = 1 + tseg1 + tseg2;
                ASSERT_GE(quanta, 3);
                const double actual = clock / (2.0 * brp * quanta);
                ASSERT_NEAR(actual, rate, rate / 10.0) << rate << " @ " << clock;
            }
        }
    }
    // Keeps the sweep from passing only because nearly every search fails.
    EXPECT_GT(successes, 500);
}

TEST(SJA1000MaxBusLength, Formula) {
    // A first argument of 0 must give infinity rather than an error.
    EXPECT_DOUBLE_EQ(SJA1000MaxBusLength(1, 2, 0.5, 0.25), 2.0);
    EXPECT_DOUBLE_EQ(SJA1000MaxBusLength(4, 100, 2.5, 5), 2.0);
    EXPECT_TRUE(std::isinf(SJA1000MaxBusLength(0, 2, 0.5, 0.25)));
}

}  // namespace
