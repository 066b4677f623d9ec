// The several-device display: summary table, exit codes of results, progress lines without a
// terminal and the bars redrawn in place on one.
#include <gtest/gtest.h>

#include <sstream>

#include "DeviceBoard.h"

namespace ketrion::cli {
namespace {

using namespace std::chrono_literals;

// Every run has 1048 words in total, and start sits one hour after the clock's epoch so that end
// minus start is exactly the given duration.
DeviceRun Finished(std::string serial, uint64_t verified, std::chrono::milliseconds took, DeviceResult result,
                   std::string message = "") {
    DeviceRun r;
    r.serial = std::move(serial);
    r.start = WallClock::time_point{} + 1h;
    r.end = r.start + took;
    r.wordsTotal = 1048;
    r.wordsVerified = verified;
    r.result = result;
    r.message = std::move(message);
    return r;
}

// Columns are padded to the longest cell, 4420 ms shows as "4.4 s" and 1250 ms as "1.2 s", and a
// message follows the result name after a colon.
TEST(DeviceBoard, SummaryTableAndExitCodes) {
    EXPECT_EQ(FormatSummaryTable({Finished("FTSIM001", 1048, 4420ms, DeviceResult::kVerified),
                                  Finished("FTSIM0004", 240, 1250ms, DeviceResult::kUnplugged,
                                           "adapter unplugged at record 60 of 262")}),
              "Serial     Words verified  Time   Result\n"
              "FTSIM001   1048/1048       4.4 s  verified\n"
              "FTSIM0004  240/1048        1.2 s  unplugged: adapter unplugged at record 60 of 262\n");

    // With the family set to GALDIR the first column is headed "Adapter" and holds the gateway's
    // address and port instead of a serial.
    DeviceRun gateway = Finished("127.0.0.1:50001", 1048, 4420ms, DeviceResult::kVerified);
    gateway.family = "GALDIR";
    EXPECT_EQ(FormatSummaryTable({gateway}),
              "Adapter          Words verified  Time   Result\n"
              "127.0.0.1:50001  1048/1048       4.4 s  verified\n");

    struct Case {
        DeviceResult result;
        ExitCode code;
    };
    // Each device result must map to its own exit code; the result name is printed when a mapping
    // fails.
    for (const Case& c :
         {Case{DeviceResult::kVerified, kExitOk}, Case{DeviceResult::kInterrupted, kExitInterrupted},
          Case{DeviceResult::kAdapterError, kExitAdapter}, Case{DeviceResult::kNoAnswer, kExitTimeout},
          Case{DeviceResult::kUnplugged, kExitUnplugged},
          Case{DeviceResult::kMemoryDiffers, kExitVerifyFailed}})
        EXPECT_EQ(ExitCodeFor(c.result), c.code) << DeviceResultName(c.result);
}

// Every progress state has 100 records in total, so recordsDone is also the percent.
DeviceProgress At(std::string serial, std::size_t done, bool finished = false,
                  DeviceResult result = DeviceResult::kVerified) {
    DeviceProgress p;
    p.serial = std::move(serial);
    p.recordsDone = done;
    p.recordsTotal = 100;
    p.finished = finished;
    p.result = result;
    return p;
}

// Without a terminal each device gets a line at the first Show and then only on reaching a new
// tenth: A at 5 and 9 prints nothing, B at 12 prints and B at 19 does not; a finished device's end
// is reported once, so the repeated last Show adds nothing, and Line goes to standard output.
TEST(DeviceBoard, WithoutATerminalALinePerTenthPerDeviceAndOneForItsEnd) {
    std::ostringstream out, err;
    DeviceBoard board(out, err, false);
    board.Show({At("A", 0), At("B", 0)});
    board.Show({At("A", 5), At("B", 12)});
    board.Show({At("A", 9), At("B", 19)});
    board.Line("status");
    board.Show({At("A", 100, true), At("B", 30, true, DeviceResult::kUnplugged)});
    board.Show({At("A", 100, true), At("B", 30, true, DeviceResult::kUnplugged)});
    EXPECT_EQ(err.str(),
              "A: progress: 0/100 records (0%)\n"
              "B: progress: 0/100 records (0%)\n"
              "B: progress: 12/100 records (12%)\n"
              "A: progress: 100/100 records (100%)\n"
              "A: verified\n"
              "B: unplugged\n");
    EXPECT_EQ(out.str(), "status\n");
}

// On a terminal each bar pads the name to the given width (8, the length of "FTSIM001") and ends
// with "\033[K" and a newline; Line moves up by the number of bars, returns to column 0, clears
// the rest of the screen, writes the status to standard output and redraws the bars, and after End
// nothing more is drawn.
TEST(DeviceBoard, OnATerminalTheBarsAreRedrawnBelowEachStatusLine) {
    std::ostringstream out, err;
    DeviceBoard board(out, err, true);
    board.Show({At("FTSIM001", 50), At("FT2", 0)});
    const std::string first = err.str();
    EXPECT_EQ(first, FormatDeviceBar(At("FTSIM001", 50), 8, 0) + "\033[K\n" +
                         FormatDeviceBar(At("FT2", 0), 8, 0) + "\033[K\n");
    EXPECT_NE(first.find("FT2       ["), std::string::npos);
    err.str("");
    board.Line("FENTRA OK");
    // Up two lines, clear, and draw both bars again under the line.
    EXPECT_EQ(err.str().substr(0, 8), "\033[2A\r\033[J");
    EXPECT_EQ(err.str().substr(8), first);
    EXPECT_EQ(out.str(), "FENTRA OK\n");
    err.str("");
    board.End();
    board.Line("after");
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(FormatDeviceBar(At("A", 100, true, DeviceResult::kNoAnswer), 1, 0).find("no-answer"),
              std::string::npos);
}

// A bar line never reaches the terminal's last column, or the redraw would count lines wrong.
TEST(DeviceBoard, BarLinesFitTheTerminal) {
    // Column 0 is checked against 80; for every width the line stays strictly shorter and starts
    // with the serial, both for a bar in progress and for a finished device showing its result
    // name.
    const DeviceProgress states[] = {At("FTSIM001", 50),
                                     At("FTSIM001", 100, true, DeviceResult::kMemoryDiffers)};
    for (const DeviceProgress& p : states) {
        for (std::size_t columns : {0u, 120u, 80u, 50u, 30u, 12u}) {
            const std::string line = FormatDeviceBar(p, 10, columns);
            EXPECT_LT(line.size(), columns == 0 ? 80u : columns) << columns << ": " << line;
            EXPECT_EQ(line.rfind("FTSIM001", 0), 0u) << line;
        }
    }
    EXPECT_NE(FormatDeviceBar(states[1], 10, 80).find("memory-differs"), std::string::npos);
    EXPECT_NE(FormatDeviceBar(states[0], 10, 80).find("[#"), std::string::npos);
}

}  // namespace
}  // namespace ketrion::cli
