// GALDIR TCP protocol: every host packet byte for byte, the frame record both ways, the status
// and settings blocks, the stream framer's consistency rules and what a received packet means.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nuvarolink/BitRate.h"
#include "nuvarolink/GaldirPacket.h"

using namespace nuvaro::galdir;
using Bytes = std::vector<uint8_t>;

namespace {

// Copies a fixed-size packet array into a vector so EXPECT_EQ can compare it with a listed byte
// sequence and print both on a mismatch.
template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

// Sets only Id29 of the identifier fields; Id11 and Id18 come from the record reader, as
// FrameRecordsBothWays shows.
CANMsg Frame(uint32_t id29, bool extended, bool remote, uint8_t dlc, uint8_t first) {
    CANMsg m{};
    m.Id29 = id29;
    m.Extended = extended ? 1 : 0;
    m.RTR = remote ? 1 : 0;
    m.DLC = dlc;
    // All eight data bytes are filled whatever the DLC, counting up from first and wrapping in
    // uint8_t, so frame i of the thirty below carries i..i+7.
    for (int i = 0; i < 8; ++i) m.Data[i] = static_cast<uint8_t>(first + i);
    return m;
}

Bytes FramesPacket(const std::vector<CANMsg>& frames) {
    // A frames packet is the 8-byte header, a count byte and 14 bytes per record, so one frame
    // gives 9 + 14 = 23 bytes and thirty give 9 + 420 = 429.
    Bytes out(kFrameRecordsOffset + kFrameRecordSize * frames.size());
    EXPECT_EQ(BuildFramePacket(out.data(), frames), out.size());
    return out;
}

// Feeds bytes in reads of `chunk` (never more than the framer wants) and collects the events.
struct FeedResult {
    std::vector<Bytes> packets;
    int inconsistent = 0;
};
// Each read is copied to WritePosition() and announced with Commit(n); on kPacket the packet is
// copied into its own vector at once, and kInconsistent events are only counted.
FeedResult Feed(PacketFramer& framer, const Bytes& stream, size_t chunk) {
    FeedResult r;
    size_t pos = 0;
    while (pos < stream.size()) {
        const size_t n = std::min({chunk, framer.Wanted(), stream.size() - pos});
        std::memcpy(framer.WritePosition(), stream.data() + pos, n);
        pos += n;
        switch (framer.Commit(n)) {
            case PacketFramer::Event::kPacket:
                r.packets.emplace_back(framer.Packet().begin(), framer.Packet().end());
                break;
            case PacketFramer::Event::kInconsistent: ++r.inconsistent; break;
            case PacketFramer::Event::kNone: break;
        }
    }
    return r;
}

}  // namespace

// Every host packet starts with the same four sync bytes, then the command byte, the total length
// as a little-endian 16-bit value that counts the 8 header bytes, and a number byte. The bit-rate
// packets add three payload bytes (length 11) whose first is the dense index from BitRate.h: 9 for
// 500 kbit/s, 0 for 10 and 11 for user timing.
TEST(GaldirPacket, HostPacketsAreByteExact) {
    struct Case {
        const char* name;
        Bytes bytes;
        Bytes expected;
    };
    // clang-format off
    const Case cases[] = {
        {"first contact", ToBytes(BuildFirstContact()), {0x56, 0x34, 0x12, 0xAA, 0x01, 0x08, 0x00, 0x01}},
        {"interface reset", ToBytes(BuildInterfaceReset()), {0x56, 0x34, 0x12, 0xAA, 0x04, 0x08, 0x00, 0x01}},
        {"disconnect", ToBytes(BuildDisconnect()), {0x56, 0x34, 0x12, 0xAA, 0x10, 0x08, 0x00, 0x02}},
        {"ack of report 7", ToBytes(BuildStatusAcknowledge(7)), {0x56, 0x34, 0x12, 0xAA, 0x80, 0x08, 0x00, 0x07}},
        {"boot mode", ToBytes(BuildBootMode()), {0x56, 0x34, 0x12, 0xAA, 0x82, 0x08, 0x00, 0x01}},
        {"get EEPROM settings", ToBytes(BuildGetEepromSettings()), {0x56, 0x34, 0x12, 0xAA, 0xFB, 0x08, 0x00, 0x01}},
        {"get settings", ToBytes(BuildGetSettings()), {0x56, 0x34, 0x12, 0xAA, 0xFC, 0x08, 0x00, 0x01}},
        {"set-up step 2", ToBytes(BuildSetupStep2()), {0x56, 0x34, 0x12, 0xAA, 0xFD, 0x08, 0x00, 0x02}},
        {"set-up step 3", ToBytes(BuildSetupStep3()), {0x56, 0x34, 0x12, 0xAA, 0xFE, 0x08, 0x00, 0x03}},
        {"bit rate 500", ToBytes(BuildBitRate(CAN_SPEED_500)),
         {0x56, 0x34, 0x12, 0xAA, 0xFF, 0x0B, 0x00, 0x01, 0x09, 0x00, 0x00}},
        {"bit rate 10", ToBytes(BuildBitRate(CAN_SPEED_10)),
         {0x56, 0x34, 0x12, 0xAA, 0xFF, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"bit rate user", ToBytes(BuildBitRate(CAN_SPEED_USER)),
         {0x56, 0x34, 0x12, 0xAA, 0xFF, 0x0B, 0x00, 0x01, 0x0B, 0x00, 0x00}},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.name;
}

// The settings packet reuses command 0xFC and carries 20 payload bytes, so its length is 8 + 20 =
// 28 (0x1C): index, flag, byte10, two four-byte addresses, the six-byte address, number low byte
// first and the final byte.
TEST(GaldirPacket, SettingsPacketLayoutAndReadBack) {
    Settings s;
    s.bitRateIndex = 8;
    s.flag = 1;
    s.byte10 = 0;
    s.firstAddress = {192, 168, 1, 10};
    s.secondAddress = {255, 255, 255, 0};
    s.sixByteAddress = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    s.number = 0x1234;
    s.finalByte = 2;
    const Bytes expected = {0x56, 0x34, 0x12, 0xAA, 0xFC, 0x1C, 0x00, 0x01, 8,    1,    0,    192,  168,  1,
                            10,   255,  255,  255,  0,    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x34, 0x12, 2};
    const auto packet = BuildSettingsPacket(s);
    EXPECT_EQ(ToBytes(packet), expected);
    EXPECT_EQ(ReadSettings(packet.data()), s);
}

// The status report shares command 0x80 with the acknowledge, carries report number 9 in byte 7
// and an 11-byte block, length 19 (0x13); the three 16-bit fields go low byte first, so 0xBEEF
// becomes EF BE.
TEST(GaldirPacket, StatusReportLayoutAndReadBack) {
    const StatusBlock s{12, 34, 0xBEEF, 5, 6, 0x0102, 0xA0B0, 0x7F};
    const auto packet = BuildStatusReport(9, s);
    const Bytes expected = {0x56, 0x34, 0x12, 0xAA, 0x80, 0x13, 0x00, 0x09, 12,  34,
                            0xEF, 0xBE, 5,    6,    0x02, 0x01, 0xB0, 0xA0, 0x7F};
    EXPECT_EQ(ToBytes(packet), expected);
    EXPECT_EQ(ReadStatusBlock(packet.data()), s);
}

// A 14-byte record holds the 29-bit identifier low byte first, eight data bytes, the length code
// and a flag byte where 0x20 marks extended and 0x40 remote. An extended identifier is split:
// 0x12345678 gives Id11 = 0x12345678 >> 18 = 0x48D and Id18 = its low 18 bits, 0x05678, while a
// standard one keeps Id11 = Id29 and Id18 = 0.
TEST(GaldirPacket, FrameRecordsBothWays) {
    struct Case {
        const char* name;
        Bytes record;
        uint32_t id29;
        uint16_t id11;
        uint32_t id18;
        uint8_t extended, rtr, dlc;
    };
    // clang-format off
    const Case cases[] = {
        {"standard data", {0x23, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 0x00}, 0x123, 0x123, 0, 0, 0, 8},
        {"remote extended (flags 0x60)", {0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0x60},
         0x12345678, 0x48D, 0x05678, 1, 1, 0},
        {"standard remote", {0xFF, 0x07, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 0x40}, 0x7FF, 0x7FF, 0, 0, 1, 2},
        {"extended data", {0xFF, 0xFF, 0xFF, 0x1F, 1, 2, 3, 4, 5, 6, 7, 8, 5, 0x20},
         0x1FFFFFFF, 0x7FF, 0x3FFFF, 1, 0, 5},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CANMsg m = ReadFrameRecord(c.record.data());
        EXPECT_LE(m.DLC, 8);
        EXPECT_EQ(m.Id29, c.id29);
        EXPECT_EQ(m.Id11, c.id11);
        EXPECT_EQ(m.Id18, c.id18);
        EXPECT_EQ(m.Extended, c.extended);
        EXPECT_EQ(m.RTR, c.rtr);
        EXPECT_EQ(m.DLC, c.dlc);
        EXPECT_EQ(m.Data[0], 1);
        EXPECT_EQ(m.Data[7], 8);
        // The record carries no time, so the time fields are expected to add up to zero.
        EXPECT_EQ(m.Hour + m.Minute + m.Second + m.Millisecond + m.TimeStamp, 0u);
        Bytes back(kFrameRecordSize);
        WriteFrameRecord(back.data(), m);
        EXPECT_EQ(back, c.record);
    }
    // Kept out of the round trip above, since the decoded DLC is 8 and not the 15 in the record.
    const Bytes longCode = {0x23, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 15, 0x00};
    EXPECT_EQ(ReadFrameRecord(longCode.data()).DLC, 8) << "a length code above 8 means 8 bytes";
}

TEST(GaldirPacket, FramePacketsOfOneAndThirtyFrames) {
    std::vector<CANMsg> frames;
    for (uint32_t i = 0; i < 30; ++i)
        frames.push_back(Frame(0x100 + i, false, false, 8, static_cast<uint8_t>(i)));
    const Bytes full = FramesPacket(frames);
    // Thirty records: 9 + 30 × 14 = 429 bytes, with the frames command, packet number 1 and the
    // count 30 in byte 8.
    ASSERT_EQ(full.size(), 429u);
    EXPECT_EQ(ReadHeader(full.data()), (Header{kSyncWord, kFrames, 429, 1}));
    EXPECT_EQ(full[8], 30);
    // Record k starts at byte 9 + 14k and holds frame 0x100 + k, so the records keep the order of
    // the vector.
    for (size_t k = 0; k < 30; ++k) EXPECT_EQ(ReadFrameRecord(&full[9 + 14 * k]).Id29, 0x100 + k);

    const Bytes one = FramesPacket({Frame(0x7FF, false, true, 0, 0)});
    EXPECT_EQ(one.size(), 23u);
    EXPECT_EQ(one[8], 1);

    frames.push_back(frames.front());
    // The buffer has room for one record beyond kMaxFramePacket, yet the builder must still refuse
    // 31 frames by returning 0.
    Bytes tooMany(kMaxFramePacket + kFrameRecordSize);
    EXPECT_EQ(BuildFramePacket(tooMany.data(), frames), 0u);
}

// Three packets back to back: a 19-byte status report, an 8-byte packet with no payload and a
// 37-byte frames packet (9 + 2 × 14). Read sizes from 1 to 2048 cut headers and payloads at
// different places, and each must yield the same three packets.
TEST(GaldirFramer, CutsPacketsAtEveryReadSize) {
    Bytes stream;
    const auto append = [&stream](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    append(ToBytes(BuildStatusReport(3, StatusBlock{})));
    append(ToBytes(BuildShortPacket(0x80, 4)));  // length 8: complete without payload
    append(FramesPacket({Frame(1, false, false, 1, 0), Frame(2, true, false, 2, 0)}));
    for (size_t chunk : {1u, 3u, 7u, 8u, 64u, 2048u}) {
        PacketFramer framer;
        const auto r = Feed(framer, stream, chunk);
        ASSERT_EQ(r.packets.size(), 3u) << chunk;
        EXPECT_EQ(r.inconsistent, 0);
        EXPECT_EQ(r.packets[1].size(), 8u);
        EXPECT_EQ(r.packets[2].size(), 9u + 28u);
    }
}

// A rejected packet's payload, made of well-formed frames packets: a receiver that read it as
// packet headers would deliver frames that never crossed the bus.
Bytes FakeFramesPayload(size_t size) {
    // The fake packet is 23 bytes and whole copies are appended while they fit, so for length 2049
    // the 2041-byte payload is 88 copies (2024 bytes) plus 17 filler bytes.
    const Bytes fake = FramesPacket({Frame(0x666, false, false, 8, 0xF0)});
    Bytes payload;
    while (payload.size() + fake.size() <= size) payload.insert(payload.end(), fake.begin(), fake.end());
    payload.resize(size, 0x56);  // and a sync word's first byte as filler
    return payload;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(GaldirFramer, BadHeadersDeliverNothingFromInsideAndTheStreamRealigns) {
    const Bytes good = FramesPacket({Frame(0x123, false, false, 2, 1)});
    const Bytes sync = {0x56, 0x34, 0x12, 0xAA};
    const auto header = [](uint8_t command, uint16_t length) {
        Bytes h(kHeaderSize);
        WriteHeader(h.data(), command, length, 1);
        return h;
    };
    const auto overlong = [&](uint16_t length) {
        // Header and payload together are exactly as long as the header claims.
        return Join({header(kFrames, length), FakeFramesPayload(length - kHeaderSize)});
    };
    struct Case {
        const char* name;
        Bytes bad;  // followed by `good` in the stream
    };
    const Case cases[] = {
        {"length 2049, whole packet", overlong(2049)},
        {"length 3000, whole packet", overlong(3000)},
        {"length 65535, whole packet", overlong(65535)},
        {"wrong sync", {0x57, 0x34, 0x12, 0xAA, 0x80, 0x08, 0x00, 0x01}},
        {"wrong sync, 3 stray bytes", {0x57, 0x34, 0x12, 0xAA, 0x80, 0x08, 0x00, 0x01, 0x00, 0x56, 0x34}},
        {"stray bytes before a sync word", {0x01, 0x56, 0x02}},
        {"a sync word cut short", Join({{0x56, 0x34, 0x12}, sync, {0x12}})},
        {"length 0", Join({sync, {0x80, 0x00, 0x00, 0x01}})},
        {"length 3", Join({sync, {0x80, 0x03, 0x00, 0x01}})},
        {"length 7", Join({sync, {0x80, 0x07, 0x00, 0x01}})},
        {"200 bytes of noise", Bytes(200, 0xA5)},
        // Out of step, a header with a huge length is not trusted: nothing is skipped for it.
        {"noise, then an overlong header", Join({{0x00, 0x11}, header(kFrames, 3000)})},
        {"length 3, then a sync word", Join({sync, {0x80, 0x03, 0x00, 0x01}, sync})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = Join({c.bad, good, good});
        for (size_t chunk : {1u, 5u, 2048u}) {
            SCOPED_TRACE(chunk);
            PacketFramer framer;
            const auto r = Feed(framer, stream, chunk);
            EXPECT_EQ(r.inconsistent, 1) << "one report for one bad stretch";
            EXPECT_TRUE(r.packets == (std::vector<Bytes>{good, good})) << r.packets.size() << " packets";
        }
    }
    // The largest accepted packet fills the buffer exactly.
    Bytes biggest(2048, 0);
    // Length 2048 with the unknown command 0x42 and a zero payload: the framer still delivers it,
    // fed 100 bytes at a time.
    WriteHeader(biggest.data(), 0x42, 2048, 1);
    PacketFramer framer;
    EXPECT_EQ(Feed(framer, biggest, 100).packets.size(), 1u);
}

TEST(GaldirFramer, ResetForgetsAPartialPacket) {
    PacketFramer framer;
    const Bytes report = ToBytes(BuildStatusReport(1, StatusBlock{}));
    std::memcpy(framer.WritePosition(), report.data(), 8);
    EXPECT_EQ(framer.Commit(8), PacketFramer::Event::kNone);
    std::memcpy(framer.WritePosition(), report.data() + 8, 2);
    EXPECT_EQ(framer.Commit(2), PacketFramer::Event::kNone);
    // After the 8 header bytes and 2 of the 11 payload bytes of a 19-byte report, 19 - 10 = 9
    // bytes are still wanted.
    EXPECT_EQ(framer.Wanted(), 9u);
    framer.Reset();
    // Reset drops those 10 bytes and asks for a header again, so the full report fed afresh comes
    // out as one packet.
    EXPECT_EQ(framer.Wanted(), kHeaderSize);
    EXPECT_EQ(Feed(framer, report, 5).packets.size(), 1u);
}

TEST(GaldirInterpret, MeaningOfReceivedPackets) {
    using Kind = Received::Kind;
    // Three records make a 51-byte packet (9 + 3 × 14); the copies below change its count or
    // length to reach each rule of Interpret.
    Bytes frames3 = FramesPacket(
        {Frame(1, false, false, 0, 0), Frame(2, false, false, 0, 0), Frame(3, false, false, 0, 0)});
    Bytes countTooHigh = frames3;
    // 200 records would need 9 + 2800 bytes and four would need 65, both beyond the 51 present, so
    // both counts are inconsistent.
    countTooHigh[8] = 200;
    Bytes countFour = frames3;
    countFour[8] = 4;
    // A frames packet of length 8 has no count byte and is inconsistent, while FramesPacket({})
    // gives 9 bytes with count 0 and is valid.
    Bytes framesWithoutCount = ToBytes(BuildShortPacket(kFrames, 1));
    Bytes framesZero = FramesPacket({});
    Bytes longerThanNeeded = frames3;
    longerThanNeeded.resize(frames3.size() + 5);
    // Only the low length byte is set, as 56 fits in it and byte 6 is already 0; five bytes beyond
    // the records do not make the packet wrong.
    longerThanNeeded[5] = static_cast<uint8_t>(longerThanNeeded.size());
    const auto report = ToBytes(BuildStatusReport(7, StatusBlock{1, 2, 3, 4, 5, 6, 7, 8}));
    // 12 bytes keep the header and only 4 of the 11 block bytes: still a status report, but
    // without a status block.
    Bytes shortReport(report.begin(), report.begin() + 12);
    shortReport[5] = 12;
    Settings s;
    s.bitRateIndex = 9;
    const auto settings = ToBytes(BuildSettingsPacket(s));
    // 20 of the 28 bytes make Interpret ignore the settings report.
    Bytes shortSettings(settings.begin(), settings.begin() + 20);
    shortSettings[5] = 20;

    struct Case {
        const char* name;
        Bytes packet;
        Kind kind;
        uint8_t frameCount;
        bool statusBlock;
    };
    const Case cases[] = {
        {"three frames", frames3, Kind::kFrames, 3, false},
        {"zero frames", framesZero, Kind::kFrames, 0, false},
        {"frames packet longer than its records", longerThanNeeded, Kind::kFrames, 3, false},
        {"count 200 in a 51-byte packet", countTooHigh, Kind::kInconsistent, 0, false},
        {"count one above the records", countFour, Kind::kInconsistent, 0, false},
        {"frames packet without a count", framesWithoutCount, Kind::kInconsistent, 0, false},
        {"status report", report, Kind::kStatus, 0, true},
        {"short status report", shortReport, Kind::kStatus, 0, false},
        {"settings report", settings, Kind::kSettings, 0, false},
        {"short settings report", shortSettings, Kind::kIgnored, 0, false},
        {"unknown command", ToBytes(BuildShortPacket(0x42, 1)), Kind::kIgnored, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Received r = Interpret(c.packet);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.frameCount, c.frameCount);
        EXPECT_EQ(r.hasStatusBlock, c.statusBlock);
    }
    const Received status = Interpret(report);
    EXPECT_EQ(status.number, 7);
    EXPECT_EQ(status.status, (StatusBlock{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Interpret(settings).settings, s);
}
