// HEX reader: addresses, the window, word order, short and long lines, line ends and the report.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "HexTestSupport.h"
#include "ketrion/HexReader.h"

namespace ketrion {
namespace {

using test::Bytes;
using test::DataLine;
using test::ExtendedLinear;
using test::HexLine;
using test::kEofLine;

// One expected record: its byte address and its words in order.
struct Expected {
    uint32_t Address;
    std::vector<uint32_t> Words;
};

// Name becomes the test's suffix through the lambda at the end of the instantiation; an empty
// Records list also means the status must be NoRecordsInWindow.
struct ReaderCase {
    const char* Name;
    std::string Text;
    std::vector<Expected> Records;
};

// Puts a newline after every line, so the text always ends in one; the case without a final
// newline builds its text by hand instead.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

// The counts are asserted before indexing, so a short result stops the case rather than reading
// past the end of either vector.
TEST_P(ReaderCases, GivesExactlyTheExpectedRecords) {
    const ReaderCase& c = GetParam();
    const HexImage image = ParseHexText(c.Text);
    ASSERT_EQ(image.Records.size(), c.Records.size());
    for (std::size_t i = 0; i < c.Records.size(); ++i) {
        SCOPED_TRACE(i);
        const FlashRecord& r = image.Records[i];
        EXPECT_EQ(r.Address, c.Records[i].Address);
        ASSERT_EQ(r.WordCount, c.Records[i].Words.size());
        for (std::size_t w = 0; w < r.WordCount; ++w) EXPECT_EQ(r.Words[w], c.Records[i].Words[w]) << "word " << w;
    }
    EXPECT_EQ(image.Report.Records, c.Records.size());
    // Only two outcomes are possible here: no expected records means NoRecordsInWindow, otherwise
    // Loaded.
    EXPECT_EQ(image.Report.Status, c.Records.empty() ? HexLoadStatus::NoRecordsInWindow : HexLoadStatus::Loaded);
}

// Four bytes that read little-endian as the single word 0x11223344.
const std::vector<uint8_t> k4{0x44, 0x33, 0x22, 0x11};

// In WindowEnd, the upper address 0xA gives 0xA0000, so 0xAAFD4 is kept and 0xAAFD8 dropped. The
// 36-byte long line is 9 words, split 4, 4, 1 at 0x400, 0x410 and 0x420. At the top of the address
// space, 0xFFFFFFF0 plus 64 bytes would pass 2^32; none of it may land low. For the non-hex digit,
// reading from byte 3 down gives the digits 0, 4, 0, 3, 0 and stops at G, which makes 0x4030.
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
        ReaderCase{"SegmentAddressIgnored",
                   Lines({HexLine(2, 0, 2, {0x10, 0x00}), DataLine(0x400, k4)}), {{0x400, {0x11223344}}}},
        ReaderCase{"LinesAfterEndOfFileStillRead", Lines({kEofLine, DataLine(0x400, k4)}), {{0x400, {0x11223344}}}},
        ReaderCase{"NoFinalNewlineEmptyLinesAndCrLf",
                   DataLine(0x400, k4) + "\r\n\r\n\n" + DataLine(0x404, k4), {{0x400, {0x11223344}}, {0x404, {0x11223344}}}},
        ReaderCase{"LongLineSplitIntoRecordsOfFourWords", Lines({DataLine(0x400, Bytes(0, 36))}),
                   {{0x400, {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C}},
                    {0x410, {0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C}},
                    {0x420, {0x23222120}}}},
        ReaderCase{"LongLineEachPartTestedAgainstWindow", Lines({ExtendedLinear(0xA), DataLine(0xAFD0, Bytes(0, 32))}),
                   {{0xAAFD0, {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C}}}},
        ReaderCase{"LongLineAtTopOfAddressSpaceDoesNotWrapIntoWindow",
                   Lines({ExtendedLinear(0xFFFF), DataLine(0xFFF0, Bytes(0, 64))}), {}},
        // Byte count 0x10 but only nine data bytes and no checksum: two whole words are present.
        ReaderCase{"ShortLineGivesOnlyWholeWordsPresent", Lines({":10040000000102030405060708"}),
                   {{0x400, {0x03020100, 0x07060504}}}},
        // A non-hex digit ends the conversion of its word (digits read from the highest byte down).
        ReaderCase{"NonHexDigitEndsTheField", Lines({":04040000010G0304C0"}), {{0x400, {0x4030}}}},
        ReaderCase{"LowerCaseDigits", Lines({":04040000aabbccdd00"}), {{0x400, {0xDDCCBBAA}}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The checksum line is counted as malformed but still gives a record at 0x400, while the address-0
// line is counted as outside the window. That leaves 3 data lines out of 4 and 2 records, and a
// Loaded report describes as empty.
TEST(HexReaderReport, CountsWhatWasLeftOutOrMalformed) {
    const std::string text = Lines({DataLine(0, k4), ":0404000011223344FF", DataLine(0x400, k4), kEofLine});
    const HexImage image = ParseHexText(text);
    EXPECT_EQ(image.Report.Lines, 4u);
    EXPECT_EQ(image.Report.DataLines, 3u);
    EXPECT_EQ(image.Report.Records, 2u);
    EXPECT_EQ(image.Report.RecordsOutsideWindow, 1u);
    EXPECT_EQ(image.Report.MalformedLines, 1u);  // the wrong checksum, whose data is still used
    EXPECT_TRUE(DescribeHexLoad(image.Report, "x.hex").empty());
}

// Three ways to end with no records: data above the window (base 0x200000), a file without data
// lines, and a file that cannot be opened, whose errno and its text reach the message.
TEST(HexReaderReport, SaysWhyAFileGaveNoRecords) {
    const HexImage outside = ParseHexText(Lines({ExtendedLinear(0x20), DataLine(0, k4), kEofLine}));
    EXPECT_EQ(outside.Report.Status, HexLoadStatus::NoRecordsInWindow);
    EXPECT_NE(DescribeHexLoad(outside.Report, "fw.hex").find("address window"), std::string::npos);

    const HexImage noData = ParseHexText(Lines({kEofLine}));
    EXPECT_NE(DescribeHexLoad(noData.Report, "fw.hex").find("no data lines"), std::string::npos);

    const HexImage missing = ReadHexFile("/nonexistent/dir/fw.hex");
    EXPECT_EQ(missing.Report.Status, HexLoadStatus::OpenFailed);
    EXPECT_EQ(missing.Report.OpenError, ENOENT);
    EXPECT_TRUE(missing.Records.empty());
    const std::string message = DescribeHexLoad(missing.Report, "/nonexistent/dir/fw.hex");
    EXPECT_NE(message.find("/nonexistent/dir/fw.hex"), std::string::npos);
    EXPECT_NE(message.find("No such file"), std::string::npos);
}

// 255 bytes are 63 whole words and 3 spare bytes, so they make 15 records of four words and a 16th
// of three at 0x4F0. The 0x800 line is the 17th.
TEST(HexReaderFile, ReadsTheSameAsTextAndHandlesAnyLineLength) {
    // A legal 255-byte line is longer than a 512-byte line buffer; nothing after it may be lost.
    const std::string text = Lines({DataLine(0x400, Bytes(0, 255)), DataLine(0x800, k4)});
    // A random name keeps runs that share the temp directory apart; the inner block closes the
    // stream before the file is read.
    const auto path = std::filesystem::temp_directory_path() /
                      ("ketrion_reader_" + std::to_string(std::random_device{}()) + ".hex");
    { std::ofstream(path, std::ios::binary) << text; }
    const HexImage image = ReadHexFile(path.string());
    // Removed before any assertion, so a failing check does not leave the file behind.
    std::filesystem::remove(path);
    ASSERT_EQ(image.Records.size(), 17u);  // 63 words in 16 records, then the short line
    EXPECT_EQ(image.Records[15].Address, 0x400u + 15 * 16);
    EXPECT_EQ(image.Records[15].WordCount, 3);
    EXPECT_EQ(image.Records[16].Address, 0x800u);
    EXPECT_EQ(image.Report.MalformedLines, 0u);
}

TEST(HexReaderFile, ExampleImageLiesInsideTheWindow) {
    const HexImage image = ReadHexFile(KETRION_EXAMPLE_HEX);
    // The description is printed only on failure, to show why the example gave no records.
    ASSERT_EQ(image.Report.Status, HexLoadStatus::Loaded) << DescribeHexLoad(image.Report, KETRION_EXAMPLE_HEX);
    EXPECT_EQ(image.Report.MalformedLines, 0u);
    EXPECT_EQ(image.Report.RecordsOutsideWindow, 0u);
    std::size_t words = 0;
    for (const FlashRecord& r : image.Records) words += r.WordCount;
    // Counts words across all records, not records, since records hold up to four words each.
    EXPECT_GE(words, 500u);
}

}  // namespace
}  // namespace ketrion
