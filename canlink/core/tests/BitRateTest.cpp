// Bit-rate conversions over their whole input range, the default timing tables, the user timing
// record and the parallel-port getters.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <vector>

#include "nuvarolink/BitRate.h"
#include "nuvarolink/DefaultTiming.h"
#include "nuvarolink/UserTiming.h"

namespace {

// Independent statement of the code table: rate in kbit/s -> bit-rate index.
const std::map<int32_t, int32_t> kIndexOfRate = {
    {10, 0}, {20, 1}, {33, 2}, {50, 3}, {62, 4}, {83, 5}, {100, 6}, {125, 7}, {250, 8}, {500, 9}, {1000, 10},
};

// Every int32 extreme, a few values near the table such as 800, 1001 and 1024, and each integer
// from -50 to 1100. This covers every table rate, every index from 0 to 11, and the neighbours of
// each; repeated values do no harm.
std::vector<int32_t> Inputs() {
    std::vector<int32_t> v = {INT_MIN, INT_MIN + 1, -1000, 800, 1001, 1024, 100000, INT_MAX};
    for (int32_t x = -50; x <= 1100; ++x) v.push_back(x);
    return v;
}

// The expected values come only from kIndexOfRate. A rate maps to itself as a speed code and to
// its table index. Any other input gives code 0, rate -1 and index -1, except that code 0 gives
// index 11, the index NamedCasesAndRoundTrips expects for CAN_SPEED_USER.
TEST(BitRateConversions, WholeInputRangeMatchesTable) {
    for (const int32_t x : Inputs()) {
        const auto known = kIndexOfRate.find(x);
        const bool isRate = known != kIndexOfRate.end();
        EXPECT_EQ(KBaud2CANSpeed(x), isRate ? x : 0) << x;
        EXPECT_EQ(CANSpeed2KBaud(x), isRate ? x : -1) << x;
        EXPECT_EQ(KBaud2Int(x), isRate ? known->second : -1) << x;
        EXPECT_EQ(CANSpeed2Int(x), isRate ? known->second : (x == 0 ? 11 : -1)) << x;

        // Reverse lookup for the index direction: rateAt is the rate whose index equals x, or -1.
        // For example x = 2 gives 33, while x = 11 gives -1, so Int2CANSpeed(11) is expected to be
        // 0 here.
        int32_t rateAt = -1;
        for (const auto& [rate, index] : kIndexOfRate) {
            if (index == x) rateAt = rate;
        }
        EXPECT_EQ(Int2KBaud(x), rateAt) << x;
        EXPECT_EQ(Int2CANSpeed(x), rateAt == -1 ? 0 : rateAt) << x;
    }
}

TEST(BitRateConversions, NamedCasesAndRoundTrips) {
    EXPECT_EQ(KBaud2CANSpeed(800), CAN_SPEED_USER);
    EXPECT_EQ(KBaud2Int(800), -1);
    EXPECT_EQ(CANSpeed2KBaud(CAN_SPEED_USER), -1);
    EXPECT_EQ(CANSpeed2Int(CAN_SPEED_USER), 11);
    EXPECT_EQ(Int2CANSpeed(11), CAN_SPEED_USER);
    EXPECT_EQ(Int2KBaud(11), -1);
    EXPECT_EQ(Int2CANSpeed(-1), 0);
    EXPECT_EQ(Int2KBaud(-1), -1);
    // 34 sits next to the table's 33 but is not matched to it.
    EXPECT_EQ(KBaud2Int(34), -1) << "no rounding of near values";
    // Going code to index and back to code, or rate to index and back to rate, must return the
    // starting value for every table entry.
    for (const auto& [code, index] : kIndexOfRate) {
        EXPECT_EQ(Int2CANSpeed(CANSpeed2Int(code)), code);
        EXPECT_EQ(Int2KBaud(KBaud2Int(code)), code);
    }
    // Pins the enum's storage size at 4 bytes.
    EXPECT_EQ(sizeof(CAN_SPEED), 4u);
}

// Rate of an MCP2510 setting at 20 MHz, read from the registers per the data sheet.
double Mcp2510RateKbit(const uint8_t cnf[3]) {
    // BRP comes from the low six bits of CNF1, PropSeg and PhSeg1 from CNF2 bits 0-2 and 3-5, and
    // PhSeg2 from CNF3 when CNF2 bit 7 is set. Without that bit, PhSeg2 is the larger of PhSeg1
    // and 2. For example {0x07, 0xA0, 0x02} gives brp 8, 1 + 1 + 5 + 3 = 10 quanta, and 20000 / (2
    // * 8 * 10) = 125 kbit/s.
    const int brp = (cnf[0] & 0x3F) + 1;
    const int prop = (cnf[1] & 0x07) + 1;
    const int phase1 = ((cnf[1] >> 3) & 0x07) + 1;
    const int phase2 = (cnf[1] & 0x80) ? (cnf[2] & 0x07) + 1 : std::max(phase1, 2);
    const int quanta = 1 + prop + phase1 + phase2;
    return 20000.0 / (2.0 * brp * quanta);
}

// Rate of an SJA1000 setting at 16 MHz.
double Sja1000RateKbit(uint8_t btr0, uint8_t btr1) {
    // One sync quantum plus TSEG1 (low nibble + 1) plus TSEG2 (bits 4-6 + 1). For example {0x00,
    // 0x1C} gives brp 1, 1 + 13 + 2 = 16 quanta, and 16000 / 32 = 500 kbit/s.
    const int brp = (btr0 & 0x3F) + 1;
    const int quanta = 1 + (btr1 & 0x0F) + 1 + ((btr1 >> 4) & 0x07) + 1;
    return 16000.0 / (2.0 * brp * quanta);
}

// Each entry is checked twice: byte for byte against the literal, and by recomputing its bit rate
// from the registers to within 1%.
TEST(DefaultTiming, TablesHoldTheListedBytesAndReachTheirRates) {
    const uint8_t lornex[11][3] = {{0x27, 0xBF, 0x07}, {0x31, 0xA0, 0x02}, {0x1D, 0xA0, 0x02},
                                   {0x13, 0xA0, 0x02}, {0x0F, 0xA0, 0x02}, {0x0B, 0xA0, 0x02},
                                   {0x09, 0xA0, 0x02}, {0x07, 0xA0, 0x02}, {0x03, 0xA0, 0x02},
                                   {0x01, 0xA0, 0x02}, {0x00, 0xA0, 0x02}};
    const uint8_t fentra[12][2] = {{0x31, 0xBA}, {0x18, 0xBA}, {0x13, 0xA7}, {0x09, 0x1C},
                                   {0x07, 0xBA}, {0x07, 0xA7}, {0x04, 0x1C}, {0x03, 0x1C},
                                   {0x01, 0x1C}, {0x00, 0x1C}, {0x00, 0x16}, {0x00, 0x14}};
    // FENTRA has one entry more than LORNEX: 800 kbit/s sits at index 10, for example {0x00, 0x16}
    // gives 16000 / (2 * 10) = 800, and 1000 kbit/s moves to index 11.
    const double fentraRates[12] = {10, 20, 33.3, 50, 62.5, 83.3, 100, 125, 250, 500, 800, 1000};
    for (int i = 0; i < kLornexTimingEntries; ++i) {
        for (int r = 0; r < 3; ++r) EXPECT_EQ(LORNEX_default_timing[i][r], lornex[i][r]) << i;
        // The table codes 33, 62 and 83 are truncated rates, so the real rate stands in as the
        // nominal value. Otherwise 33.33 kbit/s, from {0x1D, 0xA0, 0x02} with 30 * 2 * 10 = 600,
        // would fall outside 1% of 33.
        const double nominal = Int2KBaud(i) == 33   ? 33.3
                               : Int2KBaud(i) == 83 ? 83.3
                               : Int2KBaud(i) == 62 ? 62.5
                                                    : Int2KBaud(i);
        EXPECT_NEAR(Mcp2510RateKbit(LORNEX_default_timing[i]), nominal, nominal * 0.01) << i;
    }
    for (int i = 0; i < kFentraTimingEntries; ++i) {
        EXPECT_EQ(FENTRA_default_timing[i][0], fentra[i][0]) << i;
        EXPECT_EQ(FENTRA_default_timing[i][1], fentra[i][1]) << i;
        EXPECT_NEAR(Sja1000RateKbit(fentra[i][0], fentra[i][1]), fentraRates[i], fentraRates[i] * 0.01) << i;
    }
}

// The two getters take their arguments by reference. Seeding every variable with 0, 0x5A and 0xFF
// checks that the getters write nothing back.
TEST(LornexSpeedGetters, LeaveCallerVariablesUntouched) {
    for (const uint8_t seed : {uint8_t{0}, uint8_t{0x5A}, uint8_t{0xFF}}) {
        uint8_t a = seed, b = seed, c = seed, d = seed, e = seed;
        bool f = seed != 0;
        LORNEX_GetParamSpeed(a, b, c, d, e, f);
        EXPECT_EQ(a + b + c + d + e, 5 * seed);
        EXPECT_EQ(f, seed != 0);
        LORNEX_GetRegSpeed(a, b, c);
        EXPECT_EQ(a + b + c, 3 * seed);
    }
}

}  // namespace
