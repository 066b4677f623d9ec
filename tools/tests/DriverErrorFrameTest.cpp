// The driver texts that stand for bus errors, as error frames of the dump's log.
#include <gtest/gtest.h>

#include <thread>

#include "DriverErrorFrame.h"

namespace nuvaro::tools {
namespace {

// Writes the frame as an error-frame log record and keeps the text after the last space: the frame
// text with its error prefix, such as "20000040#0000000000000000".
std::string LogText(const CANMsg& frame) {
    LogRecord r{1, 0, "can0", frame};
    r.errorFrame = true;
    const std::string line = FormatLogLine(r);
    return line.substr(line.rfind(' ') + 1);
}

// LORNEX needs both code and text to match: code 3 with other text gives nothing, and both
// buffer-overflow codes give one frame. FENTRA code 255 texts are read for TEC and REX hex values,
// which become the last two data bytes (TEC:60 REX:80 ends in "6080"). A counter above one byte, a
// cut-off text or another family gives none.
TEST(DriverErrorFrame, TurnsTheDriversBusErrorReportsIntoErrorFrames) {
    const struct {
        Family family;
        int32_t code;
        const char* text;
        const char* frame;  // empty: no error frame
    } cases[] = {
        {Family::kLornex, 3, "WARNING: LORNEX - Bus-Off Error Flag -> RESET", "20000040#0000000000000000"},
        {Family::kLornex, 4, "WARNING: LORNEX - Transmit Error-Passive Flag -> RESET",
         "20000004#0020000000000000"},
        {Family::kLornex, 5, "WARNING: LORNEX - Receive Error-Passive Flag -> RESET",
         "20000004#0010000000000000"},
        {Family::kLornex, 6, "WARNING: LORNEX - Transmit Error Warning Flag -> RESET",
         "20000004#0008000000000000"},
        {Family::kLornex, 7, "WARNING: LORNEX - Receive Error Warning Flag -> RESET",
         "20000004#0004000000000000"},
        {Family::kLornex, 1, "WARNING: LORNEX - Receive Buffer 1 Overflow Flag", "20000004#0001000000000000"},
        {Family::kLornex, 2, "WARNING: LORNEX - Receive Buffer 0 Overflow Flag", "20000004#0001000000000000"},
        {Family::kLornex, 3, "something else", ""},
        {Family::kLornex, 11, "WARNING: LORNEX - Receive queue full", ""},
        {Family::kFentra, 255, "WARNING: Bus Off: STAT: C3 TEC:F8 REX:0 CAPT: D9 ARBIT 0",
         "20000240#000000000000F800"},
        {Family::kFentra, 255, "WARNING: Error Status: STAT: 0 TEC:60 REX:80 CAPT: 0 ARBIT 0",
         "20000204#001800000000"
         "6080"},
        {Family::kFentra, 255, "WARNING: Error Status: STAT: 0 TEC:80 REX:5F CAPT: 0 ARBIT 0",
         "20000204#002000000000805F"},
        {Family::kFentra, 255, "WARNING: Error Status: STAT: 0 TEC:1 REX:2 CAPT: 0 ARBIT 0",
         "20000200#0000000000000102"},
        {Family::kFentra, 255, "WARNING: Bus Off: STAT: C3 TEC:1F8 REX:0 CAPT: D9 ARBIT 0", ""},
        {Family::kFentra, 255, "WARNING: Bus Off: STAT: C3", ""},
        {Family::kFentra, 5, "WARNING: Bus Off", ""},  // the table text carries no state
        {Family::kFentra, 255, "ECC: bit error", ""},
        {Family::kLornex, 255, "WARNING: Bus Off: STAT: C3 TEC:F8 REX:0 CAPT: D9 ARBIT 0", ""},
        {Family::kGaldir, 0, "STATUS PACKET 3", ""},
        {Family::kMosket, 3, "WARNING: LORNEX - Bus-Off Error Flag -> RESET", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto frame = ErrorFrameOfDriverText(c.family, c.code, c.text);
        // An empty expected text stands for no frame, so both outcomes compare as strings.
        EXPECT_EQ(frame ? LogText(*frame) : "", c.frame);
    }
}

// Texts are collected only while a DriverErrorFrames object lives, from any thread; before it and
// after it they are dropped, and the later call must not touch the destroyed collector. Code 12
// makes no frame, so two of three texts are taken, in order and with non-decreasing times.
TEST(DriverErrorFrame, CollectsFromDriverThreadsOnlyWhileACollectorLives) {
    const char* busOff = "WARNING: LORNEX - Bus-Off Error Flag -> RESET";
    CollectDriverText(Family::kLornex, 3, busOff);  // nobody collects: dropped
    std::vector<ReportedErrorFrame> taken;
    {
        DriverErrorFrames collector;
        std::thread driver([&] {
            CollectDriverText(Family::kLornex, 3, busOff);
            CollectDriverText(Family::kLornex, 12, "order uncertain");
            CollectDriverText(Family::kLornex, 7, "WARNING: LORNEX - Receive Error Warning Flag -> RESET");
        });
        driver.join();
        taken = collector.Take();
        // Take empties the collector, so a second call returns nothing.
        EXPECT_TRUE(collector.Take().empty());
    }
    CollectDriverText(Family::kLornex, 3, busOff);  // after the collector: no dangling use
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(LogText(taken[0].frame), "20000040#0000000000000000");
    EXPECT_EQ(LogText(taken[1].frame), "20000004#0004000000000000");
    EXPECT_LE(taken[0].at, taken[1].at);
}

}  // namespace
}  // namespace nuvaro::tools
