// Record identifier helpers and Byte2BinString: byte examples, no-masking rules and the
// Id29 <-> Id11/Id18 invariant over the whole identifier range.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "IdInvariant.h"
#include "nuvarolink/CANMsg.h"

namespace {

// A zeroed record with only the identifier fields set, so each case states exactly what the
// helpers read.
CANMsg Record(uint8_t extended, uint16_t id11, uint32_t id18, uint32_t id29) {
    CANMsg m{};
    m.Extended = extended;
    m.Id11 = id11;
    m.Id18 = id18;
    m.Id29 = id29;
    return m;
}

// Programs outside the library exchange records with it, so offsets and size are fixed.
TEST(CANMsgLayout, FieldOrderAndWidthsAreTheBinaryInterface) {
    // Reserved holds the 32-bit 0xDEADBEEF in the update tests, so offset 36 plus 4 bytes reaches
    // the 40-byte total.
    EXPECT_EQ(offsetof(CANMsg, Id11), 0u);
    EXPECT_EQ(offsetof(CANMsg, Id18), 4u);
    EXPECT_EQ(offsetof(CANMsg, Id29), 8u);
    EXPECT_EQ(offsetof(CANMsg, DLC), 12u);
    EXPECT_EQ(offsetof(CANMsg, RTR), 13u);
    EXPECT_EQ(offsetof(CANMsg, Extended), 14u);
    EXPECT_EQ(offsetof(CANMsg, Data), 15u);
    EXPECT_EQ(offsetof(CANMsg, Hour), 24u);
    EXPECT_EQ(offsetof(CANMsg, Minute), 26u);
    EXPECT_EQ(offsetof(CANMsg, Second), 28u);
    EXPECT_EQ(offsetof(CANMsg, Millisecond), 30u);
    EXPECT_EQ(offsetof(CANMsg, TimeStamp), 32u);
    EXPECT_EQ(offsetof(CANMsg, Reserved), 36u);
    EXPECT_EQ(sizeof(CANMsg), 40u);
}

TEST(CANMsgUpdate, ExamplesIncludingUnmaskedParts) {
    struct Case {
        const char* what;
        CANMsg in;
        bool from29;
        uint16_t id11;
        uint32_t id18;
        uint32_t id29;
    };
    // Oversized Id18 gives 0x10 << 18 | 0x40000 = 0x440000 = 0x11 << 18. Extended 0x80 splits
    // 0x12345678 into Id11 0x48D (shifted right by 18) and Id18 0x5678 (low 18 bits). Converting
    // from 29 bits never trims Id29 itself, even when Id11 and Id18 are trimmed.
    const Case cases[] = {
        {"standard from 11/18 keeps Id18", Record(0, 0x123, 0x55, 0), false, 0x123, 0x55, 0x123},
        {"standard from 29", Record(0, 0, 0x55, 0x123), true, 0x123, 0, 0x123},
        {"extended max from 29", Record(1, 0, 0, 0x1FFFFFFF), true, 0x7FF, 0x3FFFF, 0x1FFFFFFF},
        {"extended max from 11/18", Record(1, 0x7FF, 0x3FFFF, 0), false, 0x7FF, 0x3FFFF, 0x1FFFFFFF},
        {"oversized Id18 carries into Id11", Record(1, 0x10, 0x40000, 0), false, 0x10, 0x40000,
         (0x11u << 18)},
        {"standard Id11 above 11 bits not masked", Record(0, 0xFFFF, 0, 0), false, 0xFFFF, 0, 0xFFFF},
        {"standard from 29 keeps low 16 bits", Record(0, 0, 7, 0x12345), true, 0x2345, 0, 0x12345},
        {"any non-zero Extended counts", Record(0x80, 0, 0, 0x12345678), true, 0x48D, 0x5678, 0x12345678},
        {"extended from 29 drops bits above 28", Record(1, 0, 0, 0xFFFFFFFF), true, 0x7FF, 0x3FFFF,
         0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        CANMsg m = c.in;
        // Sentinels in fields the helpers must leave alone.
        m.Reserved = 0xDEADBEEF;
        m.DLC = 3;
        if (c.from29) {
            CANMsgUpdateFrom29(&m);
        } else {
            CANMsgUpdateFrom11_18(&m);
        }
        EXPECT_EQ(m.Id11, c.id11) << c.what;
        EXPECT_EQ(m.Id18, c.id18) << c.what;
        EXPECT_EQ(m.Id29, c.id29) << c.what;
        EXPECT_EQ(m.Reserved, 0xDEADBEEFu) << c.what;
        EXPECT_EQ(m.DLC, 3) << c.what;
    }
}

TEST(CANMsgUpdate, RoundTripKeepsInvariantOverIdentifierRange) {
    // A step of 0x1FFF visits about 65,500 extended ids. Clearing Id29 before rebuilding it proves
    // the second helper derives Id29 from Id11 and Id18 alone.
    for (uint32_t id = 0; id <= 0x1FFFFFFF; id += 0x1FFF) {
        CANMsg m = Record(1, 0, 0, id);
        CANMsgUpdateFrom29(&m);
        EXPECT_TRUE(nuvarolink::test::IdFieldsAgree(m)) << std::hex << id;
        const uint32_t before = m.Id29;
        m.Id29 = 0;
        CANMsgUpdateFrom11_18(&m);
        ASSERT_EQ(m.Id29, before) << std::hex << id;
    }
    // Every standard id must come back in Id11 with Id18 zeroed.
    for (uint32_t id = 0; id <= 0x7FF; ++id) {
        CANMsg m = Record(0, 0, 0, id);
        CANMsgUpdateFrom29(&m);
        ASSERT_TRUE(nuvarolink::test::IdFieldsAgree(m)) << std::hex << id;
        ASSERT_EQ(m.Id11, id);
    }
}

TEST(CANIdUpdate, LooseValuesFollowTheRecordRulesButKeepAll32Bits) {
    uint32_t id29 = 0;
    CANIdUpdateFrom11_18(1, &id29, 0x48D, 0x5678);
    EXPECT_EQ(id29, 0x12345678u);
    // 0x80000 is (1 << 18) + 0x40000: the oversized 18-bit part adds into the shifted part, where
    // OR would give 0x40000.
    CANIdUpdateFrom11_18(1, &id29, 0x1, 0x40000);  // no masking of the 18-bit part
    EXPECT_EQ(id29, 0x80000u);
    // For a standard id, id29 takes the 11-bit argument whole and ignores the 18-bit one.
    CANIdUpdateFrom11_18(0, &id29, 0x12345, 0x3FFFF);
    EXPECT_EQ(id29, 0x12345u);

    // Starting both outputs at 99 shows that the standard call below also writes id18, setting it
    // to 0.
    uint32_t id11 = 99, id18 = 99;
    CANIdUpdateFrom29(1, 0x12345678, &id11, &id18);
    EXPECT_EQ(id11, 0x48Du);
    EXPECT_EQ(id18, 0x5678u);
    CANIdUpdateFrom29(0, 0x12345, &id11, &id18);  // unlike the record helper: all 32 bits
    EXPECT_EQ(id11, 0x12345u);
    EXPECT_EQ(id18, 0u);
}

TEST(Byte2BinString, EveryByteRendersMsbFirstAndWritesNineBytes) {
    EXPECT_STREQ(
        [] {
            // Static, so the pointer the lambda returns still points at live storage when
            // EXPECT_STREQ reads it.
            static char b[9];
            Byte2BinString(0xA5, b);
            return b;
        }(),
        "10100101");
    for (int v = 0; v <= 0xFF; ++v) {
        char buf[12];
        // Twelve '#' bytes: the first eight must become digits that parse MSB first back to the
        // byte, the ninth must be the terminator, and the tenth must still be '#'.
        std::memset(buf, '#', sizeof buf);
        Byte2BinString(static_cast<uint8_t>(v), buf);
        int parsed = 0;
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(buf[i] == '0' || buf[i] == '1');
            parsed = parsed << 1 | (buf[i] - '0');
        }
        ASSERT_EQ(parsed, v);
        ASSERT_EQ(buf[8], '\0');
        ASSERT_EQ(buf[9], '#') << "wrote past the ninth byte";
    }
}

}  // namespace
