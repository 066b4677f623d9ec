// Frame texts, log lines and identifier filters of the tools, table by table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CanLogFile.h"
#include "CanLogLine.h"
#include "FrameFilter.h"

namespace nuvaro::tools {
namespace {

// Builds a frame the way the parser should fill it: Id29 holds the whole identifier; an extended
// one also splits into Id11, its top 11 bits, and Id18, its low 18 bits (0x18FF0001 gives 0x63F
// and 0x30001). A standard one keeps Id11 equal to the identifier and Id18 zero.
CANMsg Frame(bool extended, uint32_t id, std::vector<uint8_t> data, bool remote = false, uint8_t dlc = 0) {
    CANMsg m{};
    m.Extended = extended ? 1 : 0;
    m.Id29 = id;
    m.Id11 = static_cast<uint16_t>(extended ? id >> 18 : id);
    m.Id18 = extended ? id & 0x3FFFF : 0;
    m.RTR = remote ? 1 : 0;
    // A remote frame carries no data, so its length code comes from the dlc argument ("321#R4" has
    // DLC 4); otherwise the length is the number of data bytes given.
    m.DLC = remote ? dlc : static_cast<uint8_t>(data.size());
    // Bytes past the eighth are dropped, and unused ones stay zero from the value-initialised
    // CANMsg; SameFrame compares all eight bytes.
    for (size_t i = 0; i < data.size() && i < 8; ++i) m.Data[i] = data[i];
    return m;
}

// Compares every field a parse sets, unused data bytes included, so stale bytes left by a parser
// fail the comparison.
bool SameFrame(const CANMsg& a, const CANMsg& b) {
    return a.Extended == b.Extended && a.RTR == b.RTR && a.DLC == b.DLC && a.Id11 == b.Id11 &&
           a.Id18 == b.Id18 && a.Id29 == b.Id29 && std::memcmp(a.Data, b.Data, 8) == 0;
}

// Each row must format to its text and parse back to the same frame. The identifier's digit count,
// not its value, picks the format, so "00000005#" is extended and "001#" standard.
TEST(FrameText, FormatsAndParsesBackEveryKindOfFrame) {
    struct Case {
        CANMsg frame;
        const char* text;
    };
    const Case cases[] = {
        {Frame(false, 0x123, {0xDE, 0xAD, 0xBE, 0xEF}), "123#DEADBEEF"},
        {Frame(false, 0x7FF, {}), "7FF#"},
        {Frame(false, 0x001, {0, 1, 2, 3, 4, 5, 6, 0xFF}), "001#00010203040506FF"},
        {Frame(true, 0x1ABCDEF0, {0x11}), "1ABCDEF0#11"},
        {Frame(true, 0x00000005, {}), "00000005#"},
        {Frame(true, 0x1FFFFFFF, {1, 2, 3, 4, 5, 6, 7, 8}), "1FFFFFFF#0102030405060708"},
        {Frame(false, 0x321, {}, true, 0), "321#R"},
        {Frame(false, 0x321, {}, true, 4), "321#R4"},
        {Frame(true, 0x18FF0001, {}, true, 8), "18FF0001#R8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatFrame(c.frame), c.text);
        std::string error;
        const auto parsed = ParseFrame(c.text, error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_TRUE(SameFrame(*parsed, c.frame));
    }
}

// Forms the parser accepts but the formatter never writes: lowercase hex, dots between data bytes,
// a lowercase 'r', and an "_C" suffix after eight bytes.
TEST(FrameText, AcceptsTheUsualVariantsAndKeepsALengthCodeAboveEight) {
    const struct {
        const char* text;
        CANMsg frame;
        const char* canonical;
    } cases[] = {
        {"1ab#de.ad.be.ef", Frame(false, 0x1AB, {0xDE, 0xAD, 0xBE, 0xEF}), "1AB#DEADBEEF"},
        {"0000abcd#r", Frame(true, 0xABCD, {}, true, 0), "0000ABCD#R"},
        {"123#1122334455667788_C", Frame(false, 0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
         "123#1122334455667788_C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto parsed = ParseFrame(c.text, error);
        ASSERT_TRUE(parsed) << error;
        CANMsg expected = c.frame;
        // "_C" sets the length code to 12 while the data stays eight bytes, which Frame cannot
        // build, so the expected DLC is patched here; formatting must write the suffix back.
        if (std::string(c.text).find('_') != std::string::npos) expected.DLC = 12;
        EXPECT_TRUE(SameFrame(*parsed, expected));
        EXPECT_EQ(FormatFrame(*parsed), c.canonical);
    }
}

// Each reason is matched as a substring of the error text. 20000080 is refused as an error frame,
// while 40000000 is refused as out of range.
TEST(FrameText, RejectsBadTextWithAReason) {
    const struct {
        const char* text;
        const char* reason;  // part of the message
    } cases[] = {
        {"", "not a frame"},
        {"123", "not a frame"},
        {"12#00", "3 (standard) or 8 (extended)"},
        {"1234#00", "3 (standard) or 8 (extended)"},
        {"800#00", "above 7FF"},
        {"40000000#00", "above 1FFFFFFF"},
        {"20000080#0000000000000000", "error frame"},  // a log may hold one; nobody can send it
        {"12G#00", "not hexadecimal"},
        {"123#0", "pairs of hex digits"},
        {"123#0G", "pairs of hex digits"},
        {"123#112233445566778899", "more than 8"},
        {"123##1122", "CAN FD"},
        {"123#R9", "length 0-8"},
        {"123#R44", "length 0-8"},
        {"123#R#", "length 0-8"},
        {"123#11_C", "'_' must follow eight"},
        {"123#1122334455667788_8", "'_' must follow eight"},
        {"123#1122334455667788_", "'_' must follow eight"},
        {"123#11 22", "pairs of hex digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseFrame(c.text, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// A line is "(seconds.microseconds) interface frame" with six zero-padded microsecond digits, as
// in "(0.000000)". Each record must format to its line, parse back field for field and format
// identically again; 4102444800 needs more than 32 signed bits.
TEST(LogLine, FormatsAndReadsBackIdentically) {
    const LogRecord records[] = {
        {1700000000, 123456, "can0", Frame(false, 0x123, {0xDE, 0xAD, 0xBE, 0xEF})},
        {0, 0, "vcan1", Frame(true, 0x1ABCDEF0, {}, true, 3)},
        {4102444800, 999999, "fentra_2", Frame(true, 0x0, {1})},
    };
    const char* lines[] = {"(1700000000.123456) can0 123#DEADBEEF", "(0.000000) vcan1 1ABCDEF0#R3",
                           "(4102444800.999999) fentra_2 00000000#01"};
    for (size_t i = 0; i < std::size(records); ++i) {
        EXPECT_EQ(FormatLogLine(records[i]), lines[i]);
        std::string error;
        const auto back = ParseLogLine(lines[i], error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->seconds, records[i].seconds);
        EXPECT_EQ(back->microseconds, records[i].microseconds);
        EXPECT_EQ(back->interface, records[i].interface);
        EXPECT_TRUE(SameFrame(back->frame, records[i].frame));
        EXPECT_EQ(FormatLogLine(*back), lines[i]);
    }
    std::string error;
    // A trailing carriage return is tolerated, so CR-LF logs read.
    EXPECT_TRUE(ParseLogLine("(1.000001) can0 123#00\r", error)) << "a CR-LF log reads too";
}

// A trailing " R" or " T" direction flag is read and dropped on writing; in "1ABCDEF0#R R" the
// first R marks a remote frame. An error-frame line sets errorFrame and keeps the rest as an
// extended identifier (20000080 gives 0x80, 3FFFFFFF gives 1FFFFFFF); writing restores the prefix.
TEST(LogLine, ReadsTheDirectionFlagAndErrorFramesOfOtherTools) {
    // Lines as python-can's log writers and the Linux CAN tools write them.
    const struct {
        const char* line;
        CANMsg frame;
        bool errorFrame;
        const char* written;  // how nuvaro-dump writes the record back
    } cases[] = {
        {"(1700000000.500000) vcan0 123#DEADBEEF R", Frame(false, 0x123, {0xDE, 0xAD, 0xBE, 0xEF}), false,
         "(1700000000.500000) vcan0 123#DEADBEEF"},
        {"(1700000000.600000) vcan0 1ABCDEF0#R R", Frame(true, 0x1ABCDEF0, {}, true, 0), false,
         "(1700000000.600000) vcan0 1ABCDEF0#R"},
        {"(1700000000.700000) vcan0 123#01 T\r", Frame(false, 0x123, {0x01}), false,
         "(1700000000.700000) vcan0 123#01"},
        {"(1700000001.000000) vcan0 7FF# R", Frame(false, 0x7FF, {}), false,
         "(1700000001.000000) vcan0 7FF#"},
        {"(1700000000.800000) vcan0 20000080#0000000000000000", Frame(true, 0x80, {0, 0, 0, 0, 0, 0, 0, 0}),
         true, "(1700000000.800000) vcan0 20000080#0000000000000000"},
        {"(1.000000) can0 20000044#0004000000000000 R", Frame(true, 0x44, {0, 4, 0, 0, 0, 0, 0, 0}), true,
         "(1.000000) can0 20000044#0004000000000000"},
        {"(1.000000) can0 3FFFFFFF#", Frame(true, 0x1FFFFFFF, {}), true, "(1.000000) can0 3FFFFFFF#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        const auto r = ParseLogLine(c.line, error);
        ASSERT_TRUE(r) << error;
        EXPECT_TRUE(SameFrame(r->frame, c.frame)) << FormatFrame(r->frame);
        EXPECT_EQ(r->errorFrame, c.errorFrame);
        EXPECT_EQ(FormatLogLine(*r), c.written);
    }
}

// Each line breaks one rule: no parentheses, a fraction other than six digits, a non-digit in the
// seconds, a missing or doubled space, a missing frame or interface, an unknown, lowercase or
// second flag, a remote error frame, an odd hex digit, or seconds beyond 64 bits. Every refusal
// must leave an error text.
TEST(LogLine, RejectsMalformedLines) {
    const char* bad[] = {
        "",
        "1700000000.123456 can0 123#00",
        "(1700000000.12345) can0 123#00",
        "(1700000000.1234567) can0 123#00",
        "(17000x0000.123456) can0 123#00",
        "(1700000000.123456)can0 123#00",
        "(1700000000.123456) can0",
        "(1700000000.123456) can0 123#00 X",
        "(1700000000.123456) can0 123#00 RT",
        "(1700000000.123456) can0 123#00 r",
        "(1700000000.123456) can0 123#00 R T",
        "(1700000000.123456) can0 123#00  R",
        "(1700000000.123456) can0 20000080#R",
        "(1700000000.123456)  123#00",
        "(1700000000.123456) can0 123#0",
        "(99999999999999999999.000000) can0 123#00",
    };
    for (const char* line : bad) {
        std::string error;
        EXPECT_FALSE(ParseLogLine(line, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

// A replay drops error frames and counts them. The first record sets time zero even when dropped,
// so kept frames at 10.5 s and 12.0 s get offsets of 500000 and 2000000 µs.
TEST(LogReplay, LeavesOutErrorFramesAndCountsThem) {
    const auto rec = [](int64_t s, uint32_t us, CANMsg frame, bool errorFrame = false) {
        LogRecord r{s, us, "can0", frame};
        r.errorFrame = errorFrame;
        return r;
    };
    const std::vector<LogRecord> log = {
        rec(10, 0, Frame(true, 0x80, {0, 0, 0, 0, 0, 0, 0, 0}), true),  // the first record sets time 0
        rec(10, 500000, Frame(false, 0x123, {1})),
        rec(11, 0, Frame(true, 0x40, {}), true),
        rec(12, 0, Frame(false, 0x124, {2})),
    };
    const Replay timed = ReplayOf(log, true);
    ASSERT_EQ(timed.frames.size(), 2u);
    EXPECT_EQ(FormatFrame(timed.frames[0]), "123#01");
    EXPECT_EQ(FormatFrame(timed.frames[1]), "124#02");
    EXPECT_EQ(timed.at, (std::vector<std::chrono::microseconds>{std::chrono::microseconds(500000),
                                                                std::chrono::microseconds(2000000)}));
    EXPECT_EQ(timed.skippedErrorFrames, 2u);
    EXPECT_EQ(SkippedNote(timed, "a.log"), "skipped 2 error frames of 'a.log': error frames cannot be sent");

    // Without timing each kept frame gets offset zero. With one skip the note turns singular.
    const Replay untimed = ReplayOf({log[0], log[1]}, false);
    EXPECT_EQ(untimed.at, std::vector<std::chrono::microseconds>(1));
    EXPECT_EQ(SkippedNote(untimed, "a.log"), "skipped 1 error frame of 'a.log': error frames cannot be sent");
    // Nothing skipped gives an empty note.
    EXPECT_EQ(SkippedNote(ReplayOf({log[1]}, true), "a.log"), "");

    // A simulation that can go bus-off keeps the bus-off class, in its place.
    const Replay simulated =
        ReplayOf({log[1], rec(11, 0, Frame(true, 0x240, {}), true), log[2], log[0]}, true, true);
    // With the third argument set, error frames of the bus-off class stay in the replay in place
    // and are marked in busOff: 0x240 and 0x40 are kept after 0x123, and only 0x80 counts as
    // skipped.
    EXPECT_EQ(simulated.busOff, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(simulated.skippedErrorFrames, 1u);  // 0x80 has no bus-off class bit
}

// A filter is comma-separated entries of an identifier, optionally with ":mask"; a frame passes
// when any entry matches, and the digit count fixes the format an entry matches. 0x7F5 & 0x7F0 is
// 0x7F0, so it passes; 0x18FE1234 masked by 1FFF0000 is 0x18FE0000 and fails.
TEST(IdentifierFilter, MatchesByIdentifierMaskAndFrameFormat) {
    std::string error;
    const auto f = FrameFilter::Parse("123,7F0:7F0,18FF0000:1FFF0000", error);
    ASSERT_TRUE(f) << error;
    const struct {
        CANMsg frame;
        bool passes;
    } cases[] = {
        {Frame(false, 0x123, {}), true},          {Frame(false, 0x124, {}), false},
        {Frame(false, 0x7F5, {}), true},   // 7F0:7F0
        {Frame(true, 0x123, {}), false},   // same number, other format
        {Frame(true, 0x18FF1234, {}), true},      {Frame(true, 0x18FE1234, {}), false},
        {Frame(false, 0x7F0, {}, true, 0), true},
    };
    // The remote 0x7F0 passes as well, so the remote flag plays no part in matching.
    for (const auto& c : cases) EXPECT_EQ(f->Passes(c.frame), c.passes) << FormatFrame(c.frame);
    // An empty text parses to a filter that passes everything, dereferenced here without a check.
    EXPECT_TRUE(FrameFilter::Parse("", error)->Passes(Frame(true, 1, {})));

    // Refused: a standard identifier above 7FF, four digits, an extended one above 1FFFFFFF, a
    // non-hex digit, an empty identifier or mask, an empty entry between commas, and a mask of
    // nine digits.
    for (const char* text : {"800", "1234", "20000000", "12G", "123:", ":7FF", "123,,456", "123:1FFFFFFFF"}) {
        EXPECT_FALSE(FrameFilter::Parse(text, error)) << text;
    }
}

}  // namespace
}  // namespace nuvaro::tools
