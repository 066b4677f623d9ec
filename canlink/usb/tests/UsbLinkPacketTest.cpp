// Byte-level tables of the FENTRA link packet formats: frames both ways, requests, HWSync slots.
#include <gtest/gtest.h>

#include <vector>

#include "usb/UsbLinkPacket.h"

using namespace nuvaro::usblink;

namespace {

// Keeps only the bytes WireLength counts, so whatever the buffer holds past the packet, such as
// the reception time, stays out of the comparison.
std::vector<uint8_t> Wire(const PacketBuffer& p) {
    return {p.bytes.begin(), p.bytes.begin() + static_cast<long>(p.WireLength())};
}

// Copies the given bytes to the start of a fresh buffer and sets nothing else, so the functions
// under test must take the length from the bytes themselves.
PacketBuffer FromWire(std::vector<uint8_t> bytes) {
    PacketBuffer p;
    std::copy(bytes.begin(), bytes.end(), p.bytes.begin());
    return p;
}

LinkFrame Standard(uint32_t id, uint8_t dlc, std::vector<uint8_t> data, bool remote = false) {
    LinkFrame f;
    f.id11 = id;
    f.dlc = dlc;
    f.remote = remote;
    std::copy(data.begin(), data.end(), f.data.begin());
    return f;
}

// Splits a 29-bit identifier the way the link frame keeps it: the bits above bit 17 go to id11 and
// the low 18 bits to id18. So 0x1CFFEE gives id11 7 and id18 0xFFEE, as the decode test below
// expects.
LinkFrame Extended29(uint32_t id, uint8_t dlc, std::vector<uint8_t> data, bool remote = false) {
    LinkFrame f = Standard(id >> 18, dlc, data, remote);
    f.extended = true;
    f.id18 = id & 0x3FFFF;
    return f;
}

}  // namespace

TEST(UsbLinkFramePacket, TransmitPacketsMatchTheWireFormat) {
    struct Case {
        const char* what;
        LinkFrame frame;
        std::vector<uint8_t> wire;
    };
    // clang-format off
    const Case cases[] = {
        {"standard 0x123 AA BB", Standard(0x123, 2, {0xAA, 0xBB}),
         {0x0F, 0x40, 0x05, 0x02, 0x24, 0x60, 0xAA, 0xBB}},
        {"extended remote 0x1CFFEE", Extended29(0x1CFFEE, 0, {}, true),
         {0x0F, 0x40, 0x05, 0xC0, 0x00, 0xE7, 0xFF, 0x70}},
        {"DLC 12 sends 8 bytes", Standard(0x7FF, 12, {1, 2, 3, 4, 5, 6, 7, 8}),
         {0x0F, 0x40, 0x0B, 0x08, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"standard keeps identifier bits 10..0 only", Standard(0xFFFF, 0, {}),
         {0x0F, 0x40, 0x03, 0x00, 0xFF, 0xE0}},
        {"largest extended identifier", Extended29(0x1FFFFFFF, 1, {0x5A}),
         {0x0F, 0x40, 0x06, 0x81, 0xFF, 0xFF, 0xFF, 0xF8, 0x5A}},
    };
    // clang-format on
    for (const auto& c : cases) {
        PacketBuffer p;
        // Each packet is 0x0F, the type, then a length byte counting the bytes after it, and
        // BuildFramePacket returns the whole count: the first case has five bytes after 0x05, so
        // 8. A DLC of 12 is sent as 8 in the information byte, followed by 8 data bytes, so the
        // length is 0x0B.
        EXPECT_EQ(BuildFramePacket(p, kFrameTransmit, c.frame), c.wire.size()) << c.what;
        EXPECT_EQ(Wire(p), c.wire) << c.what;
    }
}

TEST(UsbLinkFramePacket, ReceivedFramesDecodeWithTimeStamps) {
    const auto unstamped = FromWire({0x0F, 0x41, 0x05, 0x02, 0x24, 0x60, 0xAA, 0xBB});
    EXPECT_EQ(DecodeFrameBody(unstamped.bytes.data() + 3), Standard(0x123, 2, {0xAA, 0xBB}));
    // An unstamped packet (type 0x41) reports time stamp 0 whatever index is asked for.
    EXPECT_EQ(FrameTimeStamp(unstamped, 3), 0u);

    const auto stamped = FromWire({0x0F, 0x3F, 0x07, 0x02, 0x24, 0x60, 0xAA, 0xBB, 0x10, 0x27});
    EXPECT_EQ(DecodeFrameBody(stamped.bytes.data() + 3), Standard(0x123, 2, {0xAA, 0xBB}));
    // The two stamp bytes follow the body low byte first, so 0x10, 0x27 is 10000. The expected
    // values grow by 4000 for each step of the second argument: 18000 at index 2 here, and 3999
    // becomes 7999 at index 1 below.
    EXPECT_EQ(FrameTimeStamp(stamped, 0), 10000u);
    EXPECT_EQ(FrameTimeStamp(stamped, 2), 18000u);

    const auto ext = FromWire({0x0F, 0x41, 0x07, 0x82, 0x00, 0xE7, 0xFF, 0x70, 0x01, 0x02});
    const LinkFrame f = DecodeFrameBody(ext.bytes.data() + 3);
    EXPECT_TRUE(f.extended);
    EXPECT_EQ(f.id11, 7u);
    EXPECT_EQ(f.id18, 0xFFEEu);
    EXPECT_EQ(f.dlc, 2);
    EXPECT_EQ(f.data[1], 0x02);
    EXPECT_EQ(f.data[2], 0x00);  // bytes beyond the DLC stay zero
}

TEST(UsbLinkFramePacket, StampedPacketRoundTripsThroughTheAdapterSide) {
    PacketBuffer p;
    const LinkFrame sent = Extended29(0x0ABCDEF, 8, {8, 7, 6, 5, 4, 3, 2, 1});
    // An extended frame with DLC 8 has a 13-byte body (5 + 8), and the stamp adds 2, so the packet
    // is 3 + 15 bytes.
    EXPECT_EQ(BuildFramePacket(p, kFrameStamped, sent, 3999), 3u + 15u);
    EXPECT_TRUE(FramePacketConsistent(p));
    EXPECT_EQ(DecodeFrameBody(p.bytes.data() + 3), sent);
    EXPECT_EQ(FrameTimeStamp(p, 1), 7999u);
}

TEST(UsbLinkFramePacket, ConsistencyCheckOfQueuedFramePackets) {
    struct Case {
        std::vector<uint8_t> wire;
        bool ok;
    };
    // The length byte must equal the body length, plus 2 stamp bytes for stamped types. The
    // information byte must carry a DLC of at most 8 and have bits 4 and 5 clear.
    const Case cases[] = {
        {{0x0F, 0x41, 0x05, 0x02, 0x24, 0x60, 0xAA, 0xBB}, true},
        {{0x0F, 0x41, 0x07, 0x82, 0, 0, 0, 0, 1, 2}, true},
        {{0x0F, 0x3F, 0x07, 0x02, 0x24, 0x60, 0xAA, 0xBB, 0, 0}, true},
        {{0x0F, 0x3F, 0x05, 0x02, 0x24, 0x60, 0xAA, 0xBB}, false},   // stamp missing
        {{0x0F, 0x40, 0x05, 0x02, 0x24, 0x60, 0xAA, 0xBB}, false},   // 0x40 counts as stamped
        {{0x0F, 0x41, 0x0C, 0x09, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},  // DLC 9
        {{0x0F, 0x41, 0x05, 0x12, 0x24, 0x60, 0xAA, 0xBB}, false},   // reserved bit 4
        {{0x0F, 0x41, 0x05, 0x22, 0x24, 0x60, 0xAA, 0xBB}, false},   // reserved bit 5
    };
    for (const auto& c : cases) EXPECT_EQ(FramePacketConsistent(FromWire(c.wire)), c.ok);
}

// Bit 7 of the information byte selects extended, and its low four bits give the DLC, capped at 8.
// A remote frame (bit 6) still counts its DLC in data bytes, as 0x48 shows.
TEST(UsbLinkFramePacket, BodyLengthFollowsTheFrameInformation) {
    const struct {
        uint8_t info;
        size_t length;
    } cases[] = {
        {0x00, 3},  {0x08, 11}, {0x48, 11},  // standard: 3 + DLC, also remote
        {0x80, 5},  {0x88, 13}, {0xC3, 8},   // extended: 5 + DLC
        {0x0F, 11}, {0x89, 13},             // a DLC above 8 counts as 8
    };
    for (const auto& c : cases) EXPECT_EQ(FrameBodyLength(c.info), c.length) << int(c.info);
}

TEST(UsbLinkRequests, RequestPacketsMatchTheWireFormat) {
    PacketBuffer p;
    auto build = [&p](auto&& fn) {
        fn(p);
        return Wire(p);
    };
    using V = std::vector<uint8_t>;
    EXPECT_EQ(build([](auto& b) { BuildRequest(b, kLoopback, {}); }), (V{0x0F, 0x00, 0x00}));
    // The argument of BuildControl shows up one higher in the type byte: 0 becomes 0x01 and 3
    // becomes 0x04.
    EXPECT_EQ(build([](auto& b) { BuildControl(b, 0); }), (V{0x0F, 0x01, 0x00}));
    EXPECT_EQ(build([](auto& b) { BuildControl(b, 3); }), (V{0x0F, 0x04, 0x00}));
    EXPECT_EQ(build([](auto& b) { BuildRequest(b, kReadReg, V{7}); }), (V{0x0F, 0x10, 0x01, 0x07}));
    EXPECT_EQ(build([](auto& b) { BuildRequest(b, kWriteReg, V{0, 0x21}); }),
              (V{0x0F, 0x12, 0x02, 0x00, 0x21}));
    EXPECT_EQ(build([](auto& b) { BuildRequest(b, kBitModReadReg, V{0, 0x08, 0x08, 0}); }),
              (V{0x0F, 0x16, 0x04, 0x00, 0x08, 0x08, 0x00}));
    EXPECT_EQ(build([](auto& b) { BuildCommand(b, kCmdResetMode, {}); }), (V{0x0F, 0x20, 0x01, 0x06}));
    EXPECT_EQ(build([](auto& b) { BuildCommand(b, kCmdBitTiming, V{0x01, 0x1C}); }),
              (V{0x0F, 0x20, 0x03, 0x08, 0x01, 0x1C}));
    // Arguments past the third are dropped, so the length covers the command byte and three
    // arguments.
    EXPECT_EQ(build([](auto& b) { BuildCommand(b, 9, V{1, 2, 3, 4}); }),  // at most 3 arguments
              (V{0x0F, 0x20, 0x04, 0x09, 1, 2, 3}));
    // Both 16-bit values are written low byte first.
    EXPECT_EQ(build([](auto& b) { BuildWriteInstruction(b, 0x1234, 0xABCD); }),
              (V{0x0F, 0x7F, 0x04, 0x34, 0x12, 0xCD, 0xAB}));
    const uint8_t image[13] = {0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(build([&](auto& b) { BuildRegisterFramePacket(b, image); }),
              (V{0x0F, 0x40, 0x0D, 0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(UsbLinkHwSync, SlotLayoutForStandardAndExtendedFrames) {
    PacketBuffer p;
    // A slot packet always declares 16 bytes: the slot number, the frame body padded with zeros to
    // 13 bytes, then the period low byte first (0x01F4 as F4 01).
    BuildHwSyncSlot(p, kHwSyncWrite, 3, Standard(0x123, 2, {0xAA, 0xBB}), 0x01F4);
    EXPECT_EQ(Wire(p), (std::vector<uint8_t>{0x0F, 0x42, 0x10, 0x03, 0x02, 0x24, 0x60, 0xAA, 0xBB, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0xF4, 0x01}));
    const LinkFrame ext = Extended29(0x1FFFFFFF, 8, {1, 2, 3, 4, 5, 6, 7, 8});
    // The same buffer is reused; the second slot overwrites the first completely because both have
    // the same fixed length.
    BuildHwSyncSlot(p, kHwSyncRead, 9, ext, 100);
    EXPECT_EQ(Wire(p), (std::vector<uint8_t>{0x0F, 0x43, 0x10, 0x09, 0x88, 0xFF, 0xFF, 0xFF, 0xF8, 1, 2, 3, 4,
                                             5, 6, 7, 8, 0x64, 0x00}));
    const HwSyncSlot back = DecodeHwSyncSlot(p);
    EXPECT_EQ(back.slot, 9);
    EXPECT_EQ(back.frame, ext);
    EXPECT_EQ(back.period, 100);
}

TEST(UsbLinkPacketBuffer, ReceptionTimeLivesBehindThePacket) {
    PacketBuffer p;
    BuildFramePacket(p, kFrameStamped, Extended29(0x1FFFFFFF, 8, {1, 2, 3, 4, 5, 6, 7, 8}), 0xFFFF);
    const auto wire = Wire(p);
    const ReceptionTime t{23, 59, 58, 999, 0x12345678};
    WriteReceptionTime(p, t);
    EXPECT_EQ(Wire(p), wire);  // the packet itself is untouched
    EXPECT_EQ(ReadReceptionTime(p), t);
    // The twelve bytes from offset 20 reach the end of the buffer, so the buffer holds 32 bytes
    // and the 18-byte packet leaves room in front of them. The fields are stored low byte first,
    // the first four in two bytes each and the last in four.
    EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin() + 20, p.bytes.end()),
              (std::vector<uint8_t>{23, 0, 59, 0, 58, 0, 0xE7, 0x03, 0x78, 0x56, 0x34, 0x12}));
}

TEST(UsbLinkPacketBuffer, DevicePacketTypesAreClassified) {
    struct Case {
        uint8_t type;
        DeviceAction action;
    };
    // Type 0x40, the type of a built transmit packet, is dropped when it arrives from the adapter,
    // as are 0x01 and 0x49.
    const Case cases[] = {
        {0x00, DeviceAction::kAnswer},         {0x06, DeviceAction::kAnswer},
        {0x14, DeviceAction::kAnswer},         {0x16, DeviceAction::kAnswer},
        {0x21, DeviceAction::kAnswer},         {0x42, DeviceAction::kAnswer},
        {0x48, DeviceAction::kAnswer},         {0x7E, DeviceAction::kAnswer},
        {0x7F, DeviceAction::kAnswer},         {0x3F, DeviceAction::kFrame},
        {0x41, DeviceAction::kFrame},          {0x08, DeviceAction::kBusOff},
        {0x09, DeviceAction::kTransmitReport}, {0x20, DeviceAction::kAdapterReport},
        {0x3E, DeviceAction::kStampOverflow},  {0x60, DeviceAction::kErrorCounter},
        {0x61, DeviceAction::kErrorCounter},   {0x62, DeviceAction::kRst},
        {0x01, DeviceAction::kDrop},           {0x40, DeviceAction::kDrop},
        {0x49, DeviceAction::kDrop},           {0x80, DeviceAction::kDrop},
        {0xFF, DeviceAction::kDrop},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyDevicePacket(c.type), c.action) << int(c.type);
}
