// HEX reader: addresses, the window, word order, short and long lines, line ends and the report.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "HexTestSupport.h"
#include "ketrion/HexReader.h"
#include "nuvo_test_support/EndlessPipe.h"
#include "nuvo_test_support/ProgramRun.h"

namespace ketrion {
namespace {

using test::Bytes;
using test::DataLine;
using test::ExtendedLinear;
using test::HexLine;
using test::kEofLine;

// One record the reader must give: its start address and its words in order.
struct Expected {
    uint32_t Address;
    std::vector<uint32_t> Words;
};

// Name becomes the test's name through the lambda at the end of the instantiation.
struct ReaderCase {
    const char* Name;
    std::string Text;
    std::vector<Expected> Records;
};

// Every line gets a "\n", including the last, so cases without a final newline or with other line
// ends build their text by hand.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

// Beyond the records themselves, the report's record count must match, and the status is
// kNoRecordsInWindow exactly when no record is expected, otherwise kLoaded.
TEST_P(ReaderCases, GivesExactlyTheExpectedRecords) {
    const ReaderCase& c = GetParam();
    const HexImage image = ParseHexText(c.Text);
    // ASSERT rather than EXPECT so the loop below never indexes past the records actually read.
    ASSERT_EQ(image.Records.size(), c.Records.size());
    for (std::size_t i = 0; i < c.Records.size(); ++i) {
        SCOPED_TRACE(i);
        const FlashRecord& r = image.Records[i];
        EXPECT_EQ(r.Address, c.Records[i].Address);
        // A wrong word count stops this record before its words are compared out of range.
        ASSERT_EQ(r.WordCount, c.Records[i].Words.size());
        for (std::size_t w = 0; w < r.WordCount; ++w)
            EXPECT_EQ(r.Words[w], c.Records[i].Words[w]) << "word " << w;
    }
    EXPECT_EQ(image.Report.Records, c.Records.size());
    EXPECT_EQ(image.Report.Status,
              c.Records.empty() ? HexLoadStatus::kNoRecordsInWindow : HexLoadStatus::kLoaded);
}

// File bytes 44 33 22 11 read as the little-endian word 0x11223344; with ExtendedLinear(0xA) a
// line at offset 0xAFD4 lands at 0xAAFD4, the highest word the cases keep, while 0xAAFD8 is
// dropped.
const std::vector<uint8_t> k4{0x44, 0x33, 0x22, 0x11};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    HexReader, ReaderCases,
    ::testing::Values(
        ReaderCase{"ExtendedAddressMovesData", Lines({ExtendedLinear(1), DataLine(0, k4)}), {{0x10000, {0x11223344}}}},
        ReaderCase{"AddressZeroDroppedFourKept", Lines({DataLine(0, k4), DataLine(4, k4)}), {{4, {0x11223344}}}},
        ReaderCase{"WindowEnd", Lines({ExtendedLinear(0xA), DataLine(0xAFD4, k4), DataLine(0xAFD8, k4)}),
                   {{0xAAFD4, {0x11223344}}}},
        ReaderCase{"LittleEndianWords", Lines({DataLine(0x400, Bytes(0, 16))}),
                   {{0x400, {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C}}}},
        ReaderCase{"PartialWordDropped", Lines({DataLine(0x400, Bytes(0, 14))}),
                   {{0x400, {0x03020100, 0x07060504, 0x0B0A0908}}}},
        ReaderCase{"LessThanOneWordGivesNoRecord", Lines({DataLine(0x400, Bytes(0, 3))}), {}},
        ReaderCase{"SegmentAddressApplied",
                   Lines({":020000021000EC", ":0404000001020304EE"}), {{0x10400, {0x04030201}}}},
        ReaderCase{"LinearAddressReplacesSegmentAddress",
                   Lines({":020000021000EC", ExtendedLinear(0), DataLine(0x400, k4)}), {{0x400, {0x11223344}}}},
        ReaderCase{"StartAddressRecordsAccepted",
                   Lines({HexLine(4, 0, 3, {0, 0, 1, 0}), HexLine(4, 0, 5, {0, 0, 4, 0}), DataLine(0x400, k4)}),
                   {{0x400, {0x11223344}}}},
        ReaderCase{"LinesAfterEndOfFileStillRead", Lines({kEofLine, DataLine(0x400, k4)}), {{0x400, {0x11223344}}}},
        ReaderCase{"NoFinalNewlineEmptyLinesAndCrLf",
                   DataLine(0x400, k4) + "\r\n\r\n\n" + DataLine(0x404, k4), {{0x400, {0x11223344}}, {0x404, {0x11223344}}}},
        ReaderCase{"CarriageReturnOnlyLineEnds", DataLine(0x400, k4) + "\r" + DataLine(0x404, k4) + "\r",
                   {{0x400, {0x11223344}}, {0x404, {0x11223344}}}},
        ReaderCase{"LongLineSplitIntoRecordsOfFourWords", Lines({DataLine(0x400, Bytes(0, 36))}),
                   {{0x400, {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C}},
                    {0x410, {0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C}},
                    {0x420, {0x23222120}}}},
        // Each word is tested against the window, whatever line it stands in.
        ReaderCase{"LongLineEachWordTestedAgainstWindow", Lines({ExtendedLinear(0xA), DataLine(0xAFD0, Bytes(0, 32))}),
                   {{0xAAFD0, {0x03020100, 0x07060504}}}},
        ReaderCase{"LineAtWindowEndKeepsItsFirstWord", Lines({ExtendedLinear(0xA), DataLine(0xAFD4, Bytes(0, 16))}),
                   {{0xAAFD4, {0x03020100}}}},
        ReaderCase{"OddAddressOutsideWindowOnlyDropped", Lines({ExtendedLinear(0x20), DataLine(0x401, k4)}), {}},
        ReaderCase{"ByteOrderMark", "\xEF\xBB\xBF" + Lines({DataLine(0x400, k4)}), {{0x400, {0x11223344}}}},
        ReaderCase{"ByteOrderMarkAloneOnItsLine", "\xEF\xBB\xBF\r\n" + Lines({DataLine(0x400, k4)}),
                   {{0x400, {0x11223344}}}},
        // Repeated data is written once, where it first appears, with the value given last.
        ReaderCase{"RepeatedWindowWrittenOnce",
                   Lines({DataLine(0x400, Bytes(0, 16)), DataLine(0x410, Bytes(0x10, 16)),
                          DataLine(0x400, Bytes(0x40, 16)), DataLine(0x410, Bytes(0x50, 16))}),
                   {{0x400, {0x43424140, 0x47464544, 0x4B4A4948, 0x4F4E4D4C}},
                    {0x410, {0x53525150, 0x57565554, 0x5B5A5958, 0x5F5E5D5C}}}},
        ReaderCase{"RepeatedWordInsideALineKeepsTheLineWhole",
                   Lines({DataLine(0x400, Bytes(0, 16)), DataLine(0x408, k4)}),
                   {{0x400, {0x03020100, 0x07060504, 0x11223344, 0x0F0E0D0C}}}},
        ReaderCase{"NewWordsAfterARepeatedOneFormTheirOwnRecord",
                   Lines({DataLine(0x400, k4), DataLine(0x3FC, Bytes(0, 12))}),
                   {{0x400, {0x07060504}}, {0x3FC, {0x03020100}}, {0x404, {0x0B0A0908}}}},
        // Words two bytes apart share a 16-bit unit: both carry its final value.
        ReaderCase{"WordsOverlappingByHalf", Lines({DataLine(0x400, k4), DataLine(0x402, {0xAA, 0xBB, 0xCC, 0xDD})}),
                   {{0x400, {0xBBAA3344}}, {0x402, {0xDDCCBBAA}}}},
        ReaderCase{"LongLineAtTopOfAddressSpaceDoesNotWrapIntoWindow",
                   Lines({ExtendedLinear(0xFFFF), DataLine(0xFFF0, Bytes(0, 64))}), {}},
        ReaderCase{"LowerCaseDigits", Lines({":04040000aabbccddea"}), {{0x400, {0xDDCCBBAA}}}}),
    [](const auto& info) { return std::string(info.param.Name); });
// clang-format on

// A file with any invalid line gives no records at all; the report names the line and why.
struct RefusedCase {
    // Also the generated test's name.
    const char* Name;
    // The whole file text, with its line ends.
    std::string Text;
    uint64_t Line;       // of the first error
    const char* Reason;  // part of its reason
};

class RefusedFiles : public ::testing::TestWithParam<RefusedCase> {};

// Each refused file also needs a one-line summary saying it is not a valid image, and a first
// detail line starting "line N: ", where N counts from 1.
TEST_P(RefusedFiles, GiveNoRecordsAndNameTheFirstBadLine) {
    const RefusedCase& c = GetParam();
    const HexImage image = ParseHexText(c.Text);
    EXPECT_EQ(image.Report.Status, HexLoadStatus::kInvalid);
    EXPECT_TRUE(image.Records.empty());
    EXPECT_EQ(image.Report.Records, 0u);
    ASSERT_FALSE(image.Report.Errors.empty());
    EXPECT_EQ(image.Report.Errors[0].Line, c.Line);
    // Only a fragment is matched, so the reason may carry more text around it.
    EXPECT_NE(image.Report.Errors[0].Reason.find(c.Reason), std::string::npos)
        << image.Report.Errors[0].Reason;
    const std::string summary = DescribeHexLoad(image.Report, "fw.hex");
    EXPECT_NE(summary.find("not a valid Intel HEX image"), std::string::npos) << summary;
    const auto details = DescribeHexDetails(image.Report, "fw.hex");
    ASSERT_FALSE(details.empty());
    // rfind at position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(details[0].rfind("line " + std::to_string(c.Line) + ": ", 0), 0u) << details[0];
}

const std::string kGood = DataLine(0x400, k4);

// Worked numbers: ":0404000011223344FF" sums to 0xB2 before its checksum, so it needs 0x4E; a
// count of 0x04 needs 1+2+4+2+8+2 = 19 characters, 0x08 needs 27, and 255 data bytes give the
// longest legal line, 521; columns count the start code as 1, so G sits at 13.
INSTANTIATE_TEST_SUITE_P(
    HexReader, RefusedFiles,
    ::testing::Values(
        RefusedCase{"WrongChecksum", Lines({kGood, ":0404000011223344FF"}), 2,
                    "checksum is 0xFF, the line's bytes need 0x4E"},
        RefusedCase{"NoStartCode", Lines({kGood, kGood.substr(1)}), 2, "start code"},
        RefusedCase{"LeadingBlank", Lines({std::string(" ").append(kGood)}), 1, "starts with a blank"},
        // The checksum digits would otherwise be read as data.
        RefusedCase{"LineShorterThanItsByteCount", Lines({":08000400112233445566779A"}), 1,
                    "25 characters long, but its byte count 0x08 needs 27"},
        RefusedCase{"LineLongerThanItsByteCount", Lines({kGood + "00"}), 1, "byte count 0x04 needs 19"},
        RefusedCase{"NonHexDigit", Lines({":04040000010G0304C0"}), 1, "'G' at column 13 is not a hex digit"},
        RefusedCase{"TrailingBlank", Lines({kGood + " "}), 1, "a blank at column 20"},
        RefusedCase{"TooShort", Lines({":0000"}), 1, "too short"},
        RefusedCase{"UnknownRecordType", Lines({HexLine(0, 0, 6, {})}), 1, "record type 0x06"},
        RefusedCase{"ExtendedAddressWithWrongLength", Lines({HexLine(1, 0, 4, {1})}), 1,
                    "extended linear address record (type 04) needs 2 data bytes, not 1"},
        RefusedCase{"EndOfFileWithData", Lines({HexLine(1, 0, 1, {1})}), 1, "end-of-file record"},
        RefusedCase{"MarkdownFile", "# Firmware\n\nSee :the: notes.\n", 1, "start code"},
        RefusedCase{"BinaryBytes",
                    std::string("\x7f"
                                "ELF\x02\x01\x01\0\0\0",
                                10),
                    1, "start code"},
        RefusedCase{"BadLineAmongGoodOnesAfterEmptyLines", Lines({kGood, "", kGood, ":zz"}), 4,
                    "not a hex digit"},
        // The device would write it one byte lower.
        RefusedCase{"OddAddressInsideWindow", Lines({kGood, DataLine(0x401, k4)}), 2,
                    "data at the odd address 0x00401; the device stores 16-bit units at even addresses"},
        RefusedCase{"OddAddressAtWindowEnd", Lines({ExtendedLinear(0xA), DataLine(0xAFD3, Bytes(0, 8))}), 2,
                    "odd address 0xAAFD3"},
        RefusedCase{"OverlongLineStopsReading", Lines({std::string(":").append(600, '0'), "junk"}), 1,
                    "longer than 521"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Eight junk lines exceed the error limit, so reading stops and the last reported error is on line
// kMaxReportedLineErrors, one error per line.
TEST(HexReaderReport, ReportsTheFirstFewBadLinesAndStopsReading) {
    std::string text;
    for (int i = 0; i < 8; ++i) text += "junk\n";
    const HexImage image = ParseHexText(text);
    ASSERT_EQ(image.Report.Errors.size(), kMaxReportedLineErrors);
    EXPECT_EQ(image.Report.Errors.back().Line, kMaxReportedLineErrors);
    EXPECT_TRUE(image.Report.StoppedEarly);
    EXPECT_NE(DescribeHexLoad(image.Report, "f.hex").find("reading stopped"), std::string::npos);
    // Exactly as many bad lines as are reported: nothing was left unread.
    EXPECT_FALSE(ParseHexText(Lines({"a", "b", "c", "d", "e"})).Report.StoppedEarly);
}

// Valid files that lose or repeat data load, with a warning naming the line.
TEST(HexReaderReport, WarnsAboutDataLeftOutAndDataGivenTwice) {
    // One loaded file, how many records it must give and which warning, if any.
    struct Case {
        const char* Name;
        std::string Text;
        std::size_t Records;
        const char* Warning;  // nullptr: no warning
    };
    // Worked numbers: in Overlap, 0x400–0x403 and 0x40C–0x40F are each given twice, 8 bytes,
    // leaving records at 0x400 and 0x410; segment 0x1000 shifted by 4 bits and linear 1 both put
    // kGood at 0x10400.
    const Case cases[] = {
        {"Clean", Lines({kGood, DataLine(0x404, k4), kEofLine}), 2, nullptr},
        {"OutsideNextToInside", Lines({kGood, ExtendedLinear(0xA), DataLine(0xAFD0, Bytes(0, 32))}), 2,
         "24 data bytes outside the device's address window 0x00001..0xAAFD4 will not be written (first at "
         "line 3)"},
        {"AddressZero", Lines({DataLine(0, k4), kGood}), 1, "4 data bytes outside"},
        {"PartialWord", Lines({DataLine(0x400, Bytes(0, 6))}), 1,
         "2 data bytes at the end of lines that do not fill a whole 32-bit word will not be written (first "
         "at line 1)"},
        {"Overlap", Lines({DataLine(0x400, Bytes(0, 16)), kGood, DataLine(0x40C, Bytes(0, 8))}), 2,
         "8 bytes are given more than once; the later line wins (line 2 overwrites line 1 at 0x00400); each "
         "address is written once"},
        {"SameAddressThroughSegmentAndLinear", Lines({":020000021000EC", kGood, ExtendedLinear(1), kGood}), 1,
         "4 bytes are given more than once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const HexImage image = ParseHexText(c.Text);
        EXPECT_EQ(image.Report.Status, HexLoadStatus::kLoaded);
        EXPECT_EQ(image.Records.size(), c.Records);
        const auto details = DescribeHexDetails(image.Report, "fw.hex");
        if (!c.Warning) {
            EXPECT_TRUE(details.empty()) << details[0];
            continue;
        }
        // Each case triggers only one kind of warning, so exactly one detail line.
        ASSERT_EQ(details.size(), 1u);
        EXPECT_NE(details[0].find(c.Warning), std::string::npos) << details[0];
        // Warnings start with "Warning: ", then the file name given to DescribeHexDetails.
        EXPECT_EQ(details[0].rfind("Warning: fw.hex: ", 0), 0u) << details[0];
    }
}

// Three files with no record get three different explanations, and a missing file gets the
// system's error.
TEST(HexReaderReport, SaysWhyAFileGaveNoRecords) {
    // Upper address 0x20 puts offset 0 at 0x200000, beyond the window, so nothing is kept.
    const HexImage outside = ParseHexText(Lines({ExtendedLinear(0x20), DataLine(0, k4), kEofLine}));
    EXPECT_EQ(outside.Report.Status, HexLoadStatus::kNoRecordsInWindow);
    EXPECT_NE(DescribeHexLoad(outside.Report, "fw.hex").find("address window"), std::string::npos);

    // A line too short for a word inside the window is not "outside the window".
    const HexImage shortLine = ParseHexText(
        Lines({ExtendedLinear(0x20), DataLine(0, {0x11}), ExtendedLinear(0), DataLine(0x400, {0x11, 0x22})}));
    EXPECT_EQ(shortLine.Report.Status, HexLoadStatus::kNoRecordsInWindow);
    EXPECT_EQ(
        DescribeHexLoad(shortLine.Report, "fw.hex"),
        "HEX file fw.hex has no whole 32-bit word to write: its 2 data bytes inside the device's address "
        "window do not fill one (first at line 4)");

    const HexImage noData = ParseHexText(Lines({kEofLine}));
    EXPECT_NE(DescribeHexLoad(noData.Report, "fw.hex").find("no data lines"), std::string::npos);

    // The directory does not exist, so opening fails with ENOENT, kept in OpenError and described
    // by the system's text.
    const HexImage missing = ReadHexFile("/nonexistent/dir/fw.hex");
    EXPECT_EQ(missing.Report.Status, HexLoadStatus::kOpenFailed);
    EXPECT_EQ(missing.Report.OpenError, ENOENT);
    EXPECT_TRUE(missing.Records.empty());
    const std::string message = DescribeHexLoad(missing.Report, "/nonexistent/dir/fw.hex");
    EXPECT_NE(message.find("/nonexistent/dir/fw.hex"), std::string::npos);
    EXPECT_NE(message.find("No such file"), std::string::npos);
}

// A file must give the same result as text even when a line exceeds a fixed buffer.
TEST(HexReaderFile, ReadsTheSameAsTextAndHandlesAnyLineLength) {
    // A legal 255-byte line is longer than a 512-byte line buffer; nothing after it may be lost.
    const std::string text = Lines({DataLine(0x400, Bytes(0, 255)), DataLine(0x800, k4)});
    // A random suffix keeps concurrent runs from sharing the file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("ketrion_reader_" + std::to_string(std::random_device{}()) + ".hex");
    {
        // Binary mode writes "\n" unchanged; the temporary stream closes at the end of the
        // statement, before the file is read.
        std::ofstream(path, std::ios::binary) << text;
    }
    const HexImage image = ReadHexFile(path.string());
    // Removed before the asserts, so a failing ASSERT leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_EQ(image.Records.size(), 17u);  // 63 words in 16 records, then the short line
    // 255 bytes give 63 whole words and 3 left over; 15 full records end at 0x4F0, which holds the
    // last 3 words.
    EXPECT_EQ(image.Records[15].Address, 0x400u + 15 * 16);
    EXPECT_EQ(image.Records[15].WordCount, 3);
    EXPECT_EQ(image.Records[16].Address, 0x800u);
    EXPECT_TRUE(image.Report.Errors.empty());
}

// The same bytes give the same words whatever the lines' lengths, also at the window's end.
TEST(HexReaderReport, WordsWrittenDoNotDependOnHowLinesAreCut) {
    // Writes one extended linear record, then lines of perLine bytes; each line's first byte is
    // its distance from the start, so the bytes run on the same whatever the cut, only their
    // grouping into lines changes.
    const auto cut = [](uint32_t from, std::size_t bytes, std::size_t perLine) {
        std::string text = ExtendedLinear(static_cast<uint16_t>(from >> 16)) + "\n";
        for (std::size_t at = 0; at < bytes; at += perLine) {
            const std::vector<uint8_t> data = Bytes(static_cast<uint8_t>(at), std::min(perLine, bytes - at));
            text += DataLine(static_cast<uint16_t>(from + at), data) + "\n";
        }
        return text;
    };
    // Flattens records into address–word pairs so images cut into different records compare equal.
    const auto words = [](const HexImage& image) {
        std::vector<std::pair<uint32_t, uint32_t>> all;
        for (const FlashRecord& r : image.Records)
            for (uint32_t w = 0; w < r.WordCount; ++w) all.emplace_back(r.Address + 4 * w, r.Words[w]);
        return all;
    };
    // 0xAAFC0 spans the window end: of 48 bytes, the six words 0xAAFC0..0xAAFD4 are kept and 24
    // bytes fall outside.
    for (const uint32_t from : {0x00400u, 0xAAFC0u}) {
        SCOPED_TRACE(from);
        // Word-sized lines are the reference; 48 is one line longer than a record, so it is split
        // as well.
        const HexImage byWord = ParseHexText(cut(from, 48, 4));
        ASSERT_FALSE(byWord.Records.empty());
        for (std::size_t perLine : {8, 12, 16, 48}) {
            SCOPED_TRACE(perLine);
            const HexImage other = ParseHexText(cut(from, 48, perLine));
            EXPECT_EQ(words(other), words(byWord));
            // The outside count must also match, not only the words kept.
            EXPECT_EQ(other.Report.BytesOutsideWindow, byWord.Report.BytesOutsideWindow);
        }
    }
}

// A byte-order mark is skipped wherever the first pieces of the file end, and does not count
// against the longest line.
TEST(HexReaderFile, ByteOrderMarkInFrontOfTheLongestLine) {
    // The 3-byte mark plus a 521-character line makes 524, so that piece size ends just after the
    // line; sizes 1 to 3 cut inside the mark.
    const std::string text = "\xEF\xBB\xBF" + Lines({DataLine(0x400, Bytes(0, 255)), kEofLine});
    for (std::size_t piece : {1, 2, 3, 4, 524, 4096}) {
        SCOPED_TRACE(piece);
        const HexImage image = ParseHexPieces(text, piece);
        EXPECT_EQ(image.Report.Status, HexLoadStatus::kLoaded);
        // 255 bytes give 63 words, which is 16 records.
        EXPECT_EQ(image.Records.size(), 16u);
    }
    // Only at the start of the file.
    const HexImage later = ParseHexText(Lines({kGood, "\xEF\xBB\xBF" + kGood}));
    // Not at the start, the mark's bytes make the line invalid.
    EXPECT_EQ(later.Report.Status, HexLoadStatus::kInvalid);
}

TEST(HexReaderFile, ExampleImageLiesInsideTheWindow) {
    const HexImage image = ReadHexFile(KETRION_EXAMPLE_HEX);
    ASSERT_EQ(image.Report.Status, HexLoadStatus::kLoaded)
        << DescribeHexLoad(image.Report, KETRION_EXAMPLE_HEX);
    EXPECT_TRUE(image.Report.Errors.empty());
    EXPECT_EQ(image.Report.RecordsOutsideWindow, 0u);
    std::size_t words = 0;
    for (const FlashRecord& r : image.Records) words += r.WordCount;
    EXPECT_GE(words, 500u);
}

// A file is read in pieces: lines and CR LF pairs cut at a piece boundary read as if whole.
TEST(HexReaderFile, PiecesAndFilesReadTheSameAsText) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += DataLine(static_cast<uint16_t>(0x400 + 16 * (i % 2000)), Bytes(i & 0xFF, 16)) + "\r\n";
    text += ":0404000011223344FF\r" + DataLine(0x800, Bytes(0, 255)) + "\r";
    const HexImage whole = ParseHexText(text);
    ASSERT_EQ(whole.Report.Status, HexLoadStatus::kInvalid);
    // Compares status, error count, first error line and line count with the whole-text result.
    const auto same = [&](const HexImage& other) {
        ASSERT_EQ(other.Report.Status, whole.Report.Status);
        ASSERT_EQ(other.Report.Errors.size(), whole.Report.Errors.size());
        EXPECT_EQ(other.Report.Errors[0].Line, 3001u);
        EXPECT_EQ(other.Report.Lines, whole.Report.Lines);
    };
    // 521 and 522 sit around the length of the final 255-byte line.
    for (std::size_t piece : {1, 2, 7, 44, 45, 46, 521, 522, 4096}) {
        SCOPED_TRACE(piece);
        same(ParseHexPieces(text, piece));
    }
    // The file is read 64 KiB at a time: shift the text so that a CR LF pair straddles a boundary.
    const auto path = std::filesystem::temp_directory_path() /
                      ("ketrion_pieces_" + std::to_string(nuvo::test_support::ProcessId()) + ".hex");
    // Each line is 45 bytes, so 0 to 45 leading newlines bring every position of a line onto the
    // 64 KiB boundary; 45 × 1600 takes the first 1600 whole lines, 72000 bytes.
    for (std::size_t shift = 0; shift < 46; ++shift) {
        SCOPED_TRACE(shift);
        {
            // Only valid lines are written, so the file loads.
            std::ofstream(path, std::ios::binary) << std::string(shift, '\n') << text.substr(0, 45 * 1600);
        }
        const HexImage fromFile = ReadHexFile(path.string());
        // The same text parsed from memory is the reference.
        const HexImage fromText = ParseHexText(std::string(shift, '\n') + text.substr(0, 45 * 1600));
        ASSERT_EQ(fromFile.Report.Status, HexLoadStatus::kLoaded);
        EXPECT_EQ(fromFile.Records.size(), fromText.Records.size());
        // 1600 for each shift, so the leading empty lines do not add to the count.
        EXPECT_EQ(fromFile.Report.Lines, 1600u);
        EXPECT_EQ(fromFile.Report.OverlappingBytes, fromText.Report.OverlappingBytes);
    }
    std::filesystem::remove(path);
}

// Inputs that are not files of text: each ends in a clear verdict, in bounded time and memory.
TEST(HexReaderFile, DirectoriesEndlessPipesAndHugeFilesAreRefusedCleanly) {
    namespace fs = std::filesystem;
    // A random suffix keeps the directory apart from other runs.
    const fs::path dir =
        fs::temp_directory_path() / ("ketrion_reader_dir_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);

    // Opening a directory is reported as an open failure with EISDIR and the system's text.
    const HexImage directory = ReadHexFile(dir.string());
    EXPECT_EQ(directory.Report.Status, HexLoadStatus::kOpenFailed);
    EXPECT_EQ(directory.Report.OpenError, EISDIR);
    EXPECT_NE(DescribeHexLoad(directory.Report, "d").find("Cannot read HEX file d: Is a directory"),
              std::string::npos);

    // A pipe whose writer never stops: reading ends after the first few bad lines.
    {
        nuvo::test_support::EndlessPipe pipe("not hex at all\n");
        const HexImage endless = ReadHexFile(pipe.Path());
        EXPECT_EQ(endless.Report.Status, HexLoadStatus::kInvalid);
        // StoppedEarly shows reading ended through the error limit.
        EXPECT_TRUE(endless.Report.StoppedEarly);
    }

    // A sparse file far larger than memory: one endless line of zero bytes.
    const fs::path huge = dir / "huge.hex";
    {
        // Creates an empty file to resize.
        std::ofstream(huge) << "";
    }
    std::error_code ec;
    // 200 GiB of zero bytes; where the file system refuses, ec is set and the check is skipped.
    fs::resize_file(huge, uint64_t{200} << 30, ec);
    if (!ec) {
        const HexImage image = ReadHexFile(huge.string());
        EXPECT_EQ(image.Report.Status, HexLoadStatus::kInvalid);
        // The zero bytes form one line with no end, so the only error is that it is too long.
        ASSERT_EQ(image.Report.Errors.size(), 1u);
        EXPECT_NE(image.Report.Errors[0].Reason.find("longer than"), std::string::npos);
    }
    // Also deletes the huge file inside the directory.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ketrion
