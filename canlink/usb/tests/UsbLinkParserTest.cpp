// The adapter-to-host stream parser: complete packets and every framing-error rule.
#include <gtest/gtest.h>

#include <vector>

#include "usb/UsbLinkParser.h"

using namespace nuvaro::usblink;

namespace {

struct Parsed {
    std::vector<std::vector<uint8_t>> packets;
    size_t framingErrors = 0;
};

Parsed ParseAll(const std::vector<uint8_t>& bytes) {
    UsbLinkParser parser;
    Parsed out;
    out.framingErrors = ParseStream(parser, bytes, [&](const PacketBuffer& p) {
        out.packets.emplace_back(p.bytes.begin(), p.bytes.begin() + static_cast<long>(p.WireLength()));
    });
    return out;
}

using V = std::vector<uint8_t>;

}  // namespace

TEST(UsbLinkParser, StreamsAndTheirFramingErrors) {
    struct Case {
        const char* what;
        V stream;
        std::vector<V> packets;
        size_t errors;
    };
    const Case cases[] = {
        {"leading garbage then a loop-back reply", {0x00, 0x0F, 0x00, 0x00}, {{0x0F, 0x00, 0x00}}, 1},
        {"two packets back to back",
         {0x0F, 0x10, 0x02, 0x07, 0x1C, 0x0F, 0x12, 0x01, 0x06},
         {{0x0F, 0x10, 0x02, 0x07, 0x1C}, {0x0F, 0x12, 0x01, 0x06}},
         0},
        {"n = 21 is too long; the rest is dropped byte by byte",
         {0x0F, 0x10, 0x15, 0x01, 0x0F, 0x00, 0x00},
         {{0x0F, 0x00, 0x00}},
         2},
        {"20-byte packet is the largest accepted",
         {0x0F, 0x7E, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         {{0x0F, 0x7E, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
         0},
        {"packet followed by two non-sync bytes is cut", {0x0F, 0x06, 0x01, 0x02, 0x55, 0x66}, {}, 3},
        {"packet followed by one stray byte still counts (too little look-ahead)",
         {0x0F, 0x06, 0x01, 0x02, 0x55},
         {{0x0F, 0x06, 0x01, 0x02}},
         1},
        {"received frame with DLC 9 is dropped",
         {0x0F, 0x41, 0x0C, 0x09, 0x24, 0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {},
         1},
        {"DLC 9 in another type is not a frame error",
         {0x0F, 0x7F, 0x01, 0x09},
         {{0x0F, 0x7F, 0x01, 0x09}},
         0},
        {"reserved bits do not make a framing error",
         {0x0F, 0x41, 0x05, 0x12, 0x24, 0x60, 0xAA, 0xBB},
         {{0x0F, 0x41, 0x05, 0x12, 0x24, 0x60, 0xAA, 0xBB}},
         0},
        {"unknown types are still whole packets", {0x0F, 0x99, 0x00}, {{0x0F, 0x99, 0x00}}, 0},
    };
    for (const auto& c : cases) {
        const Parsed got = ParseAll(c.stream);
        EXPECT_EQ(got.packets, c.packets) << c.what;
        EXPECT_EQ(got.framingErrors, c.errors) << c.what;
    }
}

TEST(UsbLinkParser, PacketSplitAcrossReadsIsAssembled) {
    // The look-ahead only covers one read buffer; a packet may end exactly at its end.
    UsbLinkParser parser;
    const V first = {0x0F, 0x3F, 0x07, 0x02, 0x24};
    const V second = {0x60, 0xAA, 0xBB, 0x10, 0x27, 0x0F, 0x3E, 0x00};
    size_t packets = 0;
    EXPECT_EQ(ParseStream(parser, first, [&](const PacketBuffer&) { ++packets; }), 0u);
    EXPECT_EQ(parser.Pending(), first.size());
    EXPECT_EQ(ParseStream(parser, second,
                          [&](const PacketBuffer& p) {
                              EXPECT_EQ(p.Type(), packets == 0 ? 0x3F : 0x3E);
                              ++packets;
                          }),
              0u);
    EXPECT_EQ(packets, 2u);
}

TEST(UsbLinkParser, ResetDropsAPartialPacket) {
    UsbLinkParser parser;
    parser.Feed(0x0F);
    parser.Feed(0x10);
    parser.Reset();
    EXPECT_EQ(parser.Feed(0x0F), UsbLinkParser::Result::kNeedMore);
    EXPECT_EQ(parser.Feed(0x00), UsbLinkParser::Result::kNeedMore);
    EXPECT_EQ(parser.Feed(0x00), UsbLinkParser::Result::kPacket);
    EXPECT_EQ(parser.Packet().Type(), 0x00);
}
