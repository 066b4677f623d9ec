// Higher-layer identifier builders: examples, field masking and the identifier invariant over
// every input combination that matters.
#include <gtest/gtest.h>

#include <cstring>

#include "IdInvariant.h"
#include "nuvarolink/IdBuilders.h"

namespace {

using nuvarolink::test::IdFieldsAgree;

// Every byte starts as 0xCC, so any field a builder leaves alone still reads 0xCC and the tests
// can tell written bytes from untouched ones.
CANMsg Dirty() {
    CANMsg m{};
    std::memset(&m, 0xCC, sizeof m);
    return m;
}

TEST(CANMsgSAE, ExamplesAndInvariantOverAllFields) {
    CANMsg m = Dirty();
    // Expected 0x18F00400 is 6 << 26 plus 0xF0 << 16 and 0x04 << 8, with data page and last
    // argument 0; shifted right by 18 that gives Id11 0x63C, and its low 18 bits give Id18
    // 0x00400.
    CANMsgSAE(&m, 6, 0, 0xF0, 0x04, 0x00);
    EXPECT_EQ(m.Id29, 0x18F00400u);
    EXPECT_EQ(m.Id11, 0x63C);
    EXPECT_EQ(m.Id18, 0x00400u);
    EXPECT_EQ(m.Extended, 1);
    EXPECT_EQ(m.DLC, 8);
    EXPECT_EQ(m.RTR, 0);
    EXPECT_EQ(m.Data[0], 0xCC) << "data untouched";

    CANMsgSAE(&m, 9, 1, 0, 0, 0);
    EXPECT_EQ(m.Id29, (1u << 26) | 0x1000000u) << "priority 9 & 7 = 1, data page bit 24";

    // The sweep covers all 8 priorities, both data pages, 16 values of the third argument (step 17
    // up to 255) and 6 of the last (step 51), passing their XOR as the fourth; bit 25 must stay
    // clear and each checked field must sit at its own shift.
    for (int prio = 0; prio < 8; ++prio) {
        for (int dp = 0; dp < 2; ++dp) {
            for (int pf = 0; pf < 256; pf += 17) {
                for (int sa = 0; sa < 256; sa += 51) {
                    CANMsgSAE(&m, static_cast<uint8_t>(prio), static_cast<uint8_t>(dp),
                              static_cast<uint8_t>(pf), static_cast<uint8_t>(pf ^ sa),
                              static_cast<uint8_t>(sa));
                    ASSERT_TRUE(IdFieldsAgree(m));
                    ASSERT_EQ(m.Id29 & (1u << 25), 0u);
                    ASSERT_EQ(m.Id29 >> 26, static_cast<uint32_t>(prio));
                    ASSERT_EQ((m.Id29 >> 24) & 1, static_cast<uint32_t>(dp));
                    ASSERT_EQ((m.Id29 >> 16) & 0xFF, static_cast<uint32_t>(pf));
                    ASSERT_EQ(m.Id29 & 0xFF, static_cast<uint32_t>(sa));
                }
            }
        }
    }
}

TEST(CANMsgDeviceNet, GroupsMasksAndInvariant) {
    struct Case {
        uint8_t group, first, second;
        uint32_t id;
    };
    // Expected ids trace as group 1: first << 6 | second (3, 0x21 gives 0x0E1); group 2: 0x400 |
    // first << 3 | second (5, 6 gives 0x42E); group 3: 0x600 | first << 6 | second (2, 7 gives
    // 0x687); group 4: 0x7C0 | first, with second ignored. Oversized inputs are masked, so 0xFF
    // still gives at most 0x7FF, and groups 0 and 5 give 0.
    const Case cases[] = {
        {2, 5, 6, 0x42E},       {4, 0x2F, 0, 0x7EF},    {0, 0x3F, 0x3F, 0},     {5, 1, 1, 0},
        {1, 0xFF, 0xFF, 0x3FF}, {1, 0x3, 0x21, 0x0E1},  {2, 0xFF, 0xFF, 0x5FF}, {3, 0xFF, 0xFF, 0x7FF},
        {3, 2, 7, 0x687},       {4, 0xFF, 0xAA, 0x7FF},
    };
    for (const auto& c : cases) {
        CANMsg m = Dirty();
        CANMsgDeviceNet(&m, c.group, c.first, c.second);
        EXPECT_EQ(m.Id29, c.id) << int(c.group);
        EXPECT_TRUE(IdFieldsAgree(m)) << int(c.group);
        EXPECT_EQ(m.DLC, 8);
        EXPECT_EQ(m.RTR, 0);
        EXPECT_EQ(m.Extended, 0);
        EXPECT_EQ(m.Data[7], 0xCC);
    }
    // Every group value, known or not, must give a standard record whose id fits in 11 bits.
    for (int g = 0; g < 256; ++g) {
        for (int v = 0; v < 256; v += 3) {
            CANMsg m = Dirty();
            CANMsgDeviceNet(&m, static_cast<uint8_t>(g), static_cast<uint8_t>(v),
                            static_cast<uint8_t>(255 - v));
            ASSERT_TRUE(IdFieldsAgree(m));
            ASSERT_LE(m.Id29, 0x7FFu);
        }
    }
}

TEST(CANMsgSDS, ShortLongAndFragmented) {
    CANMsg m = Dirty();
    CANMsgSDSShort(&m, 1, 0xFF, 0xFF);
    EXPECT_EQ(m.Id29, 0x7FFu);
    EXPECT_TRUE(IdFieldsAgree(m));
    EXPECT_EQ(m.DLC, 0);
    for (const uint8_t b : m.Data) EXPECT_EQ(b, 0xCC) << "short form leaves data untouched";

    // 0x12 << 3 | 5 gives 0x095.
    CANMsgSDSShort(&m, 0, 0x12, 5);
    EXPECT_EQ(m.Id29, 0x095u);

    struct LengthCase {
        uint8_t length, dlc;
    };
    // Lengths below 2 give DLC 2 and lengths above 8 give DLC 8; in between, DLC equals the
    // length. The id is 3 << 3 | 2 = 0x01A in every case.
    for (const auto [length, dlc] : {LengthCase{0, 2}, {1, 2}, {2, 2}, {5, 5}, {8, 8}, {12, 8}, {255, 8}}) {
        m = Dirty();
        CANMsgSDSLong(&m, 0, 3, 2, length, 0x3, 0xFF, 0x77);
        EXPECT_EQ(m.DLC, dlc) << int(length);
        EXPECT_EQ(m.Id29, 0x01Au);
        EXPECT_TRUE(IdFieldsAgree(m));
        EXPECT_EQ(m.Data[0], 0xDF) << "A << 6 kept to 8 bits, B masked to 5 bits";
        EXPECT_EQ(m.Data[1], 0x77);
        EXPECT_EQ(m.Data[2], 0xCC);
    }

    m = Dirty();
    // 0x400 | 0x40 << 3 | 7 gives 0x607, the sixth argument 6 becomes the DLC, and 0xFF comes back
    // in Data[2] as 0x3F with only its low six bits kept.
    CANMsgSDSFragmentedLong(&m, 1, 0x40, 7, 6, 0x2, 0x01, 0x11, 0xFF, 0x44);
    EXPECT_EQ(m.Id29, 0x607u);
    EXPECT_EQ(m.DLC, 6);
    EXPECT_EQ(m.Data[0], 0xA1);
    EXPECT_EQ(m.Data[1], 0x11);
    EXPECT_EQ(m.Data[2], 0x3F);
    EXPECT_EQ(m.Data[3], 0x44);
    EXPECT_EQ(m.Data[4], 0xCC);
    EXPECT_EQ(m.RTR, 0);
    EXPECT_EQ(m.Extended, 0);
}

}  // namespace
