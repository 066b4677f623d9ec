// Table tests of the FENTRA driver's pure parts: report texts, error-capture words, timing and
// limit tables, batch sizing, firmware version text, the close report and device path texts.
#include <gtest/gtest.h>

#include "usb/driver/FentraBatch.h"
#include "usb/driver/FentraCloseReport.h"
#include "usb/driver/FentraDevicePath.h"
#include "usb/driver/FentraReportTexts.h"
#include "usb/driver/FentraTimingTables.h"

namespace fentra {
namespace {

// Each case pairs an error-capture byte with its expected text, zero is checked on its own, and
// then every nonzero byte is decoded to find the longest text.
TEST(FentraReportTexts, ErrorCaptureWords) {
    const struct {
        uint8_t ecc;
        const char* text;
    } cases[] = {
        {0xD9, "TX, Other type of error, ACK slot"},
        {0x30, "RX, Bit error, "},              // segment 16 has no words
        {0x42, "TX, Form error, ID 28 to ID 21"},
        {0xBC, "RX, Stuff error, overload flag"},
        {0x1F, "TX, Bit error, "},
        {0xF6, "RX, Other type of error, passive error flag"},
    };
    // The byte is streamed as an int so that a failure names its number rather than printing it as
    // a character.
    for (const auto& c : cases) EXPECT_EQ(DecodeErrorCapture(c.ecc), c.text) << int(c.ecc);
    EXPECT_EQ(DecodeErrorCapture(0), "");
    // The longest text must fit the caller's buffer the decoder writes into.
    size_t longest = 0;
    // The counter is an int running from 1 to 255; a uint8_t counter would wrap to 0 and never
    // reach 256. Zero is left out because it gives the empty text.
    for (int ecc = 1; ecc < 256; ++ecc)
        longest = std::max(longest, DecodeErrorCapture(static_cast<uint8_t>(ecc)).size());
    // The worst case is pinned exactly, so any decoder change that makes one text longer fails
    // here.
    EXPECT_EQ(longest, 47u);
}

// Status formats are checked at both ends of their range: 0, 19 and the largest unsigned code give
// null, while 1 to 18 give a format with one %s.
TEST(FentraReportTexts, StatusFormatsAndMessages) {
    EXPECT_EQ(StatusFormat(0), nullptr);
    EXPECT_STREQ(StatusFormat(1), "%s:: FT_INVALID_HANDLE");
    EXPECT_STREQ(StatusFormat(2), "%s: FT_DEVICE_NOT_FOUND");
    EXPECT_STREQ(StatusFormat(18), "%s: FT_OTHER_ERROR");
    EXPECT_EQ(StatusFormat(19), nullptr);
    EXPECT_EQ(StatusFormat(0xFFFFFFFF), nullptr);
    EXPECT_STREQ(MessageText(0), "ERROR: Device FENTRA not connect");
    // The trailing tab is part of the expected text, since EXPECT_STREQ compares every character.
    EXPECT_STREQ(MessageText(8), "WARNING: USB-DATALOST\t");
    EXPECT_STREQ(MessageText(9), "WARNING: Receive Queue Full (frames dropped)");
    EXPECT_STREQ(MessageText(10), "WARNING: Transmit Order Lost");
    EXPECT_EQ(MessageText(11), nullptr);
    // Negative codes give null, just as codes past 10 do.
    EXPECT_EQ(MessageText(-1), nullptr);
}

// Rates missing from the table, such as 0 and 42, give timing entry -1 with the same limits and
// batch limit as 1000 kbit/s (15, 8, 36).
TEST(FentraTimingTables, Osc16LimitsByRate) {
    const struct {
        int32_t rate;
        int entry;
        uint32_t critical, ready, batch;
    } cases[] = {
        {10, 0, 2, 1, 5},      {33, 2, 8, 4, 7},    {125, 7, 13, 6, 13},
        {250, 8, 14, 6, 21},   {500, 9, 14, 7, 26}, {800, 10, 15, 7, 28},
        {1000, 11, 15, 8, 36}, {0, -1, 15, 8, 36},  {42, -1, 15, 8, 36},
    };
    for (const auto& c : cases) {
        const auto s = Osc16SettingFor(c.rate);
        EXPECT_EQ(s.timingEntry, c.entry) << c.rate;
        EXPECT_EQ(s.limits.critical, c.critical) << c.rate;
        EXPECT_EQ(s.limits.ready, c.ready) << c.rate;
        EXPECT_EQ(s.batchLimit, c.batch) << c.rate;
    }
}

// Here rate 0 falls back to the registers and limits of 125 kbit/s (0x47, 0x42, 12, 5).
TEST(FentraTimingTables, Osc20RegistersByRate) {
    const struct {
        int32_t rate;
        uint8_t btr0, btr1;
        uint32_t critical, ready;
    } cases[] = {
        {10, 0x71, 0xFA, 2, 1},   {250, 0x43, 0x43, 14, 6}, {1000, 0x40, 0x43, 15, 7},
        {125, 0x47, 0x42, 12, 5}, {0, 0x47, 0x42, 12, 5},
    };
    for (const auto& c : cases) {
        const auto s = Osc20SettingFor(c.rate);
        EXPECT_EQ(s.btr0, c.btr0) << c.rate;
        EXPECT_EQ(s.btr1, c.btr1) << c.rate;
        EXPECT_EQ(s.limits.critical, c.critical) << c.rate;
        EXPECT_EQ(s.limits.ready, c.ready) << c.rate;
    }
}

// The cases show one digit taken as the major and the digits right after it, up to a non-digit, as
// the minor. Text that is too short, and null, give zero.
TEST(FentraTimingTables, FirmwareVersionText) {
    EXPECT_EQ(ParseFirmwareVersion("FENTRA V3.12").major, 3);
    EXPECT_EQ(ParseFirmwareVersion("FENTRA V3.12").minor, 0);  // '.' ends the digits
    EXPECT_EQ(ParseFirmwareVersion("FENTRA  312x").major, 3);
    EXPECT_EQ(ParseFirmwareVersion("FENTRA  312x").minor, 12);
    EXPECT_EQ(ParseFirmwareVersion("short").major, 0);
    EXPECT_EQ(ParseFirmwareVersion(nullptr).minor, 0);
}

// Traced: up to the limit the whole backlog goes (5 of 24), up to twice the limit one limit goes
// (30 and 48 give 24), and beyond that twice the limit goes (49 gives 48, 2000 with limit 36 gives
// 72).
TEST(FentraBatch, SizeFollowsBacklog) {
    const struct {
        size_t queued;
        uint32_t limit;
        size_t batch;
    } cases[] = {{0, 24, 0},   {5, 24, 5},   {30, 24, 24},  {48, 24, 24},
                 {49, 24, 48}, {60, 24, 48}, {2000, 36, 72}};
    for (const auto& c : cases) EXPECT_EQ(BatchSize(c.queued, c.limit), c.batch) << c.queued;
    // A third byte of 16 passes and 17 fails, and a first byte other than 0x0F fails.
    const uint8_t good[] = {0x0F, 0x40, 16}, longer[] = {0x0F, 0x40, 17}, noSync[] = {0x0E, 0x40, 3};
    EXPECT_TRUE(IsSendableFrame(good));
    EXPECT_FALSE(IsSendableFrame(longer));
    EXPECT_FALSE(IsSendableFrame(noSync));
}

// The four counts become five lines, the third of them empty.
TEST(FentraCloseReport, FiveLines) {
    EXPECT_EQ(CloseReport(5, 12, 1, 2), "ERROR: 5\nOK:\t12\n\nREAD  ERROR: 1\nWRITE ERROR: 2\n");
}

// Up to four hex digits of either case are read after "VID_" and "PID_". The serial runs from the
// '#' after the PID to the next '#' or the end, with at most 31 characters kept.
TEST(FentraDevicePath, VendorProductAndSerial) {
    const struct {
        const char* path;
        uint16_t pid, vid;
        const char* serial;
    } cases[] = {
        {"\\?\\USB#VID_0403&PID_6001#A1B2C3#{219d0508-57a8-4ff5-97a1-bd86587c6c7e}", 0x6001, 0x0403,
         "A1B2C3"},
        {"USB#VID_0403#A1B2C3#", 0, 0x0403, ""},                  // no "PID_": no serial either
        {"USB#VID_0403&PID_6001#TAIL", 0x6001, 0x0403, "TAIL"},   // serial up to the end
        {"USB#VID_0403&PID_6001", 0x6001, 0x0403, ""},
        {"USB#VID_04&PID_60ab#x#", 0x60AB, 0x0004, "x"},         // fewer and lower-case digits
        {"USB#VID_040312&PID_60019#S#", 0x6001, 0x0403, "S"},    // four digits at most
        {"USB#VID_zz&PID_#S#", 0, 0, "S"},
        {"USB#VID_0403&PID_6001#0123456789012345678901234567890123456789#", 0x6001, 0x0403,
         "0123456789012345678901234567890"},                     // 31 characters at most
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const DeviceChangeInfo info = ParseDevicePath(c.path);
        EXPECT_EQ(info.PID, c.pid);
        EXPECT_EQ(info.VID, c.vid);
        EXPECT_STREQ(info.Serial, c.serial);
        // This is checked in every case, so the serial stays terminated even when it is cut at 31
        // characters.
        EXPECT_EQ(info.Serial[31], '\0');
    }
    // A null path gives zeros, like the empty one.
    EXPECT_EQ(ParseDevicePath(nullptr).PID, 0);
}

}  // namespace
}  // namespace fentra
