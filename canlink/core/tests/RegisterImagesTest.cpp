// Controller register images: the byte examples, and a cross-check both ways against an
// independent reading of each chip's header layout (image -> fields -> image and back).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "nuvarolink/RegisterImages.h"

namespace {

using Image = std::array<uint8_t, 5>;
using Converter = void (*)(CANMsg, uint8_t*);

// A frame as the chips see it, compared field by field through the defaulted == when decoded
// images are checked.
struct Frame {
    uint32_t id;  // 11 or 29 bits
    bool extended;
    bool remote;
    uint8_t dlc;
    bool operator==(const Frame&) const = default;
};

CANMsg ToMsg(const Frame& f) {
    CANMsg m{};
    m.Extended = f.extended ? 1 : 0;
    // Extended ids split as Id11 = id >> 18 and Id18 = low 18 bits, so 0x12345678 gives 0x48D and
    // 0x5678.
    m.Id11 = static_cast<uint16_t>(f.extended ? f.id >> 18 : f.id);
    m.Id18 = f.extended ? f.id & 0x3FFFF : 0;
    m.Id29 = 0xFFFFFFFF;  // must not be read
    m.RTR = f.remote ? 1 : 0;
    m.DLC = f.dlc;
    std::memset(m.Data, 0xEE, sizeof m.Data);
    return m;
}

// Runs a converter into a larger buffer and checks nothing past byte 4 is written.
Image Convert(Converter c, const CANMsg& m) {
    // Eight 0xA5 bytes, three more than an image, so a converter that writes beyond byte 4 is
    // caught.
    uint8_t buf[8];
    std::memset(buf, 0xA5, sizeof buf);
    c(m, buf);
    for (int i = 5; i < 8; ++i) EXPECT_EQ(buf[i], 0xA5) << "byte " << i << " written";
    return {buf[0], buf[1], buf[2], buf[3], buf[4]};
}

// Independent decoders, written from the chips' register maps.
Frame DecodeMcp251x(const Image& b, bool receive) {
    Frame f{};
    f.extended = (b[1] & 0x08) != 0;  // EXIDE
    // Standard 0x123 lays out as b[0] = 0x123 >> 3 = 0x24 and b[1] = (0x123 & 7) << 5 = 0x60, the
    // bytes ByteExamples expects.
    const uint32_t sid = uint32_t{b[0]} << 3 | b[1] >> 5;
    const uint32_t eid = uint32_t(b[1] & 0x03) << 16 | uint32_t{b[2]} << 8 | b[3];
    f.id = f.extended ? sid << 18 | eid : sid;
    f.dlc = b[4] & 0x0F;
    // Only received standard frames carry remote in b[1] bit 0x10; transmit and extended images
    // carry it in b[4] bit 0x40, as in 0x44 = 0x40 | DLC 4.
    f.remote = receive && !f.extended ? (b[1] & 0x10) != 0 : (b[4] & 0x40) != 0;
    return f;
}

Frame DecodeSja1000(const Image& b, bool receive) {
    Frame f{};
    // Control byte: extended 0x80, remote 0x40, DLC in the low nibble, so 0xC4 is an extended
    // remote frame of 4 bytes.
    f.extended = (b[0] & 0x80) != 0;
    f.remote = (b[0] & 0x40) != 0;
    f.dlc = b[0] & 0x0F;
    if (f.extended) {
        // 29 bits spread over four bytes, the last five in b[4] bits 3 to 7. Receive images add a
        // copy of the remote bit (b[4] 0x04 for extended, b[2] 0x10 for standard), so SJA RX ext
        // rtr ends in 0xC4 where TX ends in 0xC0.
        f.id = uint32_t{b[1]} << 21 | uint32_t{b[2]} << 13 | uint32_t{b[3]} << 5 | b[4] >> 3;
        if (receive) {
            EXPECT_EQ((b[4] & 0x04) != 0, f.remote);
        }
    } else {
        f.id = uint32_t{b[1]} << 3 | b[2] >> 5;
        if (receive) {
            EXPECT_EQ((b[2] & 0x10) != 0, f.remote);
        }
    }
    return f;
}

Frame DecodeI82527(const Image& b, bool transmit) {
    Frame f{};
    f.extended = (b[4] & 0x04) != 0;  // Xtd
    EXPECT_EQ((b[4] & 0x08) != 0, transmit);  // Dir
    // The identifier is left-aligned in a 32-bit word: 0x123 << 21 = 0x24600000 for standard ids
    // and 0x12345678 << 3 = 0x91A2B3C0 for extended ones.
    const uint32_t w = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    f.id = f.extended ? w >> 3 : w >> 21;
    // DLC is b[4]'s high nibble, next to Dir 0x08 and Xtd 0x04, so 0x4C is an extended 4-byte
    // transmit. No remote flag is decoded, so callers compare against a frame with remote cleared.
    f.dlc = b[4] >> 4;
    return f;
}

std::vector<Frame> SweepFrames() {
    std::vector<Frame> v;
    // Every standard id, with remote alternating on bit 0 and DLC id % 9 covering 0 to 8.
    for (uint32_t id = 0; id <= 0x7FF; ++id) {
        v.push_back({id, false, (id & 1) != 0, static_cast<uint8_t>(id % 9)});
    }
    // About 32,800 extended ids at a step of 0x3FF1, plus the largest id as a remote 8-byte frame.
    for (uint32_t id = 0; id <= 0x1FFFFFFF; id += 0x3FF1) {
        v.push_back({id, true, (id & 2) != 0, static_cast<uint8_t>(id % 9)});
    }
    v.push_back({0x1FFFFFFF, true, true, 8});
    return v;
}

TEST(RegisterImages, ByteExamples) {
    const CANMsg std123 = ToMsg({0x123, false, false, 8});
    // The mask leaves 0x12345678 unchanged; its split is asserted first because the expected bytes
    // depend on it.
    const CANMsg ext = ToMsg({0x12345678 & 0x1FFFFFFF, true, true, 4});
    ASSERT_EQ(ext.Id11, 0x48D);
    ASSERT_EQ(ext.Id18, 0x5678u);
    struct Case {
        const char* name;
        Converter conv;
        CANMsg msg;
        Image want;
    };
    const Case cases[] = {
        {"MCP TX std", CANMsg2MCP251x_TX, std123, {0x24, 0x60, 0x00, 0x00, 0x08}},
        {"MCP RX std", CANMsg2MCP251x_RX, std123, {0x24, 0x60, 0x00, 0x00, 0x08}},
        {"SJA TX std", CANMsg2SJA1000_TX, std123, {0x08, 0x24, 0x60, 0x00, 0x00}},
        {"SJA RX std", CANMsg2SJA1000_RX, std123, {0x08, 0x24, 0x60, 0x00, 0x00}},
        {"82527 TX std", CANMsg2I82527_TX, std123, {0x24, 0x60, 0x00, 0x00, 0x88}},
        {"82527 RX std", CANMsg2I82527_RX, std123, {0x24, 0x60, 0x00, 0x00, 0x80}},
        {"CC7x0 TX std", CANMsg2CC7x0_TX, std123, {0x24, 0x60, 0x00, 0x00, 0x88}},
        {"CC7x0 RX std", CANMsg2CC7x0_RX, std123, {0x24, 0x60, 0x00, 0x00, 0x80}},
        {"MCP TX ext rtr", CANMsg2MCP251x_TX, ext, {0x91, 0xA8, 0x56, 0x78, 0x44}},
        {"MCP RX ext rtr", CANMsg2MCP251x_RX, ext, {0x91, 0xA8, 0x56, 0x78, 0x44}},
        {"SJA TX ext rtr", CANMsg2SJA1000_TX, ext, {0xC4, 0x91, 0xA2, 0xB3, 0xC0}},
        {"SJA RX ext rtr", CANMsg2SJA1000_RX, ext, {0xC4, 0x91, 0xA2, 0xB3, 0xC4}},
        {"82527 TX ext rtr", CANMsg2I82527_TX, ext, {0x91, 0xA2, 0xB3, 0xC0, 0x4C}},
        {"CC7x0 RX ext rtr", CANMsg2CC7x0_RX, ext, {0x91, 0xA2, 0xB3, 0xC0, 0x44}},
        {"MCP RX std rtr", CANMsg2MCP251x_RX, ToMsg({0x123, false, true, 2}), {0x24, 0x70, 0x00, 0x00, 0x02}},
        {"SJA RX std rtr", CANMsg2SJA1000_RX, ToMsg({0x123, false, true, 2}), {0x42, 0x24, 0x70, 0x00, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(Convert(c.conv, c.msg), c.want) << c.name;
}

// A stale Id18 on a standard frame must not reach the bytes; Id29 is already all ones from ToMsg.
TEST(RegisterImages, StandardFrameIgnoresStaleId18AndId29) {
    CANMsg m = ToMsg({0x123, false, false, 8});
    m.Id18 = 0x3FFFF;
    EXPECT_EQ(Convert(CANMsg2MCP251x_TX, m), (Image{0x24, 0x60, 0x00, 0x00, 0x08}));
    EXPECT_EQ(Convert(CANMsg2SJA1000_TX, m), (Image{0x08, 0x24, 0x60, 0x00, 0x00}));
}

TEST(RegisterImages, DecodeOfImageGivesFrameBack) {
    for (const Frame& f : SweepFrames()) {
        const CANMsg m = ToMsg(f);
        Frame noRemote = f;
        noRemote.remote = false;
        ASSERT_EQ(DecodeMcp251x(Convert(CANMsg2MCP251x_TX, m), false), f) << std::hex << f.id;
        ASSERT_EQ(DecodeMcp251x(Convert(CANMsg2MCP251x_RX, m), true), f) << std::hex << f.id;
        ASSERT_EQ(DecodeSja1000(Convert(CANMsg2SJA1000_TX, m), false), f) << std::hex << f.id;
        ASSERT_EQ(DecodeSja1000(Convert(CANMsg2SJA1000_RX, m), true), f) << std::hex << f.id;
        // The 82527 decoder never reads a remote flag, so these results are matched with remote
        // cleared; the CC7x0 images must equal the 82527 ones byte for byte.
        ASSERT_EQ(DecodeI82527(Convert(CANMsg2I82527_TX, m), true), noRemote) << std::hex << f.id;
        ASSERT_EQ(DecodeI82527(Convert(CANMsg2I82527_RX, m), false), noRemote) << std::hex << f.id;
        ASSERT_EQ(Convert(CANMsg2CC7x0_TX, m), Convert(CANMsg2I82527_TX, m));
        ASSERT_EQ(Convert(CANMsg2CC7x0_RX, m), Convert(CANMsg2I82527_RX, m));
    }
}

// The other direction: every valid image of a chip, decoded and converted again, is the same
// bytes. Images are enumerated over their identifier bits directly.
TEST(RegisterImages, ImageOfDecodedImageIsUnchanged) {
    // b0 and hi together cover all 2048 standard ids (8 + 3 bits); the other bytes are varied with
    // XOR and multiplication, so extended ids change too.
    for (int b0 = 0; b0 < 256; ++b0) {
        for (int hi = 0; hi < 8; ++hi) {
            const auto s0 = static_cast<uint8_t>(b0);
            const auto s1 = static_cast<uint8_t>(hi << 5);
            const Image mcp{s0, s1, 0, 0, 0x05};
            ASSERT_EQ(Convert(CANMsg2MCP251x_TX, ToMsg(DecodeMcp251x(mcp, false))), mcp);
            const Image mcpRemote{s0, static_cast<uint8_t>(s1 | 0x10), 0, 0, 0x03};
            ASSERT_EQ(Convert(CANMsg2MCP251x_RX, ToMsg(DecodeMcp251x(mcpRemote, true))), mcpRemote);
            // 0x08 is EXIDE, with hi & 3 as the top extended bits; b[4] 0x48 is remote plus DLC 8.
            const Image mcpExt{s0, static_cast<uint8_t>(s1 | 0x08 | (hi & 3)),
                               static_cast<uint8_t>(b0 ^ 0x5A), static_cast<uint8_t>(b0 * 7), 0x48};
            ASSERT_EQ(Convert(CANMsg2MCP251x_TX, ToMsg(DecodeMcp251x(mcpExt, false))), mcpExt);
            // 0xC8 is extended, remote, DLC 8; b[4] holds only bits 5 to 7 plus the 0x04 remote
            // copy that the receive decoder expects.
            const Image sjaExt{0xC8, s0, static_cast<uint8_t>(b0 * 3), static_cast<uint8_t>(b0 ^ 0xC3),
                               static_cast<uint8_t>((hi << 5) | 0x04)};
            ASSERT_EQ(Convert(CANMsg2SJA1000_RX, ToMsg(DecodeSja1000(sjaExt, true))), sjaExt);
            const Image sjaStd{0x07, s0, s1, 0, 0};
            ASSERT_EQ(Convert(CANMsg2SJA1000_TX, ToMsg(DecodeSja1000(sjaStd, false))), sjaStd);
            const Image i82527{s0, static_cast<uint8_t>(b0 * 5), static_cast<uint8_t>(b0 ^ 0x99),
                               static_cast<uint8_t>(hi << 3 << 2 & 0xF8), 0x8C};
            ASSERT_EQ(Convert(CANMsg2I82527_TX, ToMsg(DecodeI82527(i82527, true))), i82527);
        }
    }
}

}  // namespace
