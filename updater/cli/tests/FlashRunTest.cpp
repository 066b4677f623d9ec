// The CLI's run against an adapter double with a small device behind it: success, every error
// exit, and the --list output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ketrion/test_support/EchoingLink.h"
#include "FlashRun.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/PumpThread.h"
#include "nuvo_test_support/ProgramRun.h"

namespace ketrion::cli {
namespace {

using test_support::EchoingLink;

// Two records at 0x400 (words 0x11223344, 0x55667788) and 0x10010 (one word) behind an
// extended address line; the record at 0 lies outside the device window.
constexpr const char* kImage =
    ":080000000000000000000000F8\n"
    ":08040000443322118877665590\n"
    ":020000040001F9\n"
    ":04001000EFBEADDEB4\n"
    ":00000001FF\n";

// Each file name joins the process id and a per-process counter, so several files in one test and
// test processes running side by side do not collide; the destructor deletes the file.
class TempHex {
public:
    explicit TempHex(const std::string& text) {
        path_ = std::filesystem::temp_directory_path() /
                ("ketrion_cli_" + std::to_string(nuvo::test_support::ProcessId()) + "_" +
                 std::to_string(counter_++) + ".hex");
        std::ofstream(path_) << text;
    }
    ~TempHex() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// Members are built in declaration order: pumpEngine is given engine, and console is given out and
// err, so each must stay declared after what it uses.
struct CliRun {
    CBootloaderEngine engine;
    BootloaderUpdateEngine pumpEngine{engine};
    EchoingLink link;
    std::ostringstream out, err;
    CliConsole console{out, err, false};

    // The preparation pause is set to 0 so runs do not wait on it; one test sets a long pause
    // again.
    CliRun() { engine.SetPrepareDelay(0); }
    // Only the path and timeout are set and every other option keeps its default, which is why the
    // output checked below names FENTRA device number 0.
    ExitCode Flash(const std::string& path, uint32_t timeoutSeconds = 30, const FlashHooks& hooks = {}) {
        CliOptions o;
        o.hexPath = path;
        o.timeoutSeconds = timeoutSeconds;
        return RunFlash(o, pumpEngine, link, console, hooks);
    }
};

// The record at 0 lies outside the window, so the check hook must see exactly two records; the
// last frame sent is the reboot command and the last link call is close.
TEST(FlashRun, WritesEveryWordVerifiesAndReboots) {
    TempHex hex(kImage);
    CliRun run;
    bool checked = false;
    FlashHooks hooks;
    hooks.checkDevice = [&](const std::vector<FlashRecord>& records) {
        checked = records.size() == 2;
        return std::string();
    };
    EXPECT_EQ(run.Flash(hex.path(), 30, hooks), kExitOk) << run.err.str();
    EXPECT_TRUE(checked);
    // The device memory is keyed by byte address halved: 0x400 becomes 0x200, 0x404 becomes 0x202
    // and 0x10010 becomes 0x8008, and the bytes 44 33 22 11 read little-endian give 0x11223344.
    const std::map<uint32_t, uint32_t> expected = {
        {0x200, 0x11223344}, {0x202, 0x55667788}, {0x8008, 0xDEADBEEF}};
    EXPECT_EQ(run.link.memory, expected);
    const auto sent = run.link.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().Data[0], kCmdReboot);
    const std::string out = run.out.str();
    for (const char* line : {"FENTRA device number 0\n", "driver open text\n", "FENTRA OK\n", "Reboot OK\n",
                             "Verified 3 words in 2 records in ", " s; reboot command sent\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " missing in:\n" << out;
    EXPECT_NE(run.err.str().find("progress: 2/2 records (100%)"), std::string::npos) << run.err.str();
    // The record at 0 is left out, and the user is told.
    EXPECT_NE(run.err.str().find("Warning: " + hex.path() + ": 8 data bytes outside"), std::string::npos)
        << run.err.str();
    EXPECT_EQ(run.link.Calls().back(), "close");
}

// Each block builds its own CliRun so one case's link settings and output do not reach the next.
TEST(FlashRun, ErrorExits) {
    TempHex image(kImage);
    TempHex outsideWindow(":080000000000000000000000F8\n:00000001FF\n");
    {
        CliRun run;
        // A missing file is refused before the adapter is opened, and the error names the file.
        EXPECT_EQ(run.Flash("/nonexistent/dir/none.hex"), kExitFileUnreadable);
        EXPECT_NE(run.err.str().find("none.hex"), std::string::npos) << run.err.str();
        EXPECT_TRUE(run.link.Calls().empty());  // the adapter is not touched
    }
    {
        CliRun run;
        // A file whose only data lies outside the device window has nothing to write.
        EXPECT_EQ(run.Flash(outsideWindow.path()), kExitNoData);
        EXPECT_TRUE(run.link.Calls().empty());
    }
    {
        // One bad line among good ones: nothing is sent, the line and the reason are named.
        TempHex damaged(std::string(kImage).replace(std::string(kImage).find("B4"), 2, "B5"));
        CliRun run;
        EXPECT_EQ(run.Flash(damaged.path()), kExitInvalidHex);
        EXPECT_TRUE(run.link.Calls().empty());
        EXPECT_NE(run.err.str().find("is not a valid Intel HEX image (1 invalid line)"), std::string::npos)
            << run.err.str();
        EXPECT_NE(run.err.str().find("  line 4: checksum is 0xB5, the line's bytes need 0xB4"),
                  std::string::npos)
            << run.err.str();
    }
    {
        CliRun run;
        // A failed open yields the adapter exit, "FENTRA Error" on standard output and the reason
        // on standard error.
        run.link.openResult = false;
        EXPECT_EQ(run.Flash(image.path()), kExitAdapter);
        EXPECT_NE(run.out.str().find("FENTRA Error"), std::string::npos);
        EXPECT_NE(run.err.str().find("not found or could not be opened"), std::string::npos);
    }
    {
        CliRun run;
        // A silent link with a 1 s timeout ends with no records done; the adapter is still closed
        // and no pump thread remains alive.
        run.link.silent = true;
        EXPECT_EQ(run.Flash(image.path(), 1), kExitTimeout);
        EXPECT_NE(run.err.str().find("no progress for 1 s after 0 of 2 records: the device does not answer"),
                  std::string::npos)
            << run.err.str();
        EXPECT_EQ(run.link.Calls().back(), "close");
        EXPECT_EQ(PumpThread::LiveCount(), 0);
    }
    {
        // Answers that never match are not silence.
        CliRun run;
        run.link.wrongWords = true;
        EXPECT_EQ(run.Flash(image.path(), 1), kExitTimeout);
        EXPECT_NE(run.err.str().find("the device answers ("), std::string::npos) << run.err.str();
        EXPECT_NE(run.err.str().find("but never with the word written"), std::string::npos) << run.err.str();
    }
    {
        CliRun run;
        FlashHooks hooks;
        // Any non-empty text from checkDevice makes the run end with the verification exit.
        hooks.checkDevice = [](const std::vector<FlashRecord>&) {
            return std::string("memory differs at 0x200");
        };
        EXPECT_EQ(run.Flash(image.path(), 30, hooks), kExitVerifyFailed);
    }
}

TEST(FlashRun, OneWordIsOneWord) {
    // One 4-byte line at 0x400 makes one word, and the messages use singular forms.
    TempHex hex(":04040000443322114E\n");
    CliRun run;
    EXPECT_EQ(run.Flash(hex.path()), kExitOk) << run.err.str();
    EXPECT_NE(run.out.str().find("1 record, 1 word; writing takes about"), std::string::npos)
        << run.out.str();
    EXPECT_NE(run.out.str().find("Verified 1 word in 1 record in "), std::string::npos) << run.out.str();
}

TEST(FlashRun, PreparationPauseDoesNotCountAsSilence) {
    TempHex hex(kImage);
    CliRun run;
    // A preparation pause of 2500, set against a 1 s timeout, must not end the run as silent.
    run.engine.SetPrepareDelay(2500);
    EXPECT_EQ(run.Flash(hex.path(), 1), kExitOk) << run.err.str();
}

TEST(FlashRun, InterruptClosesTheAdapter) {
    TempHex hex(kImage);
    CliRun run;
    run.link.silent = true;
    // The interrupt flag is already set when the run starts, and the silent link keeps the run
    // from finishing before it is seen.
    std::atomic<bool> interrupted{true};
    FlashHooks hooks;
    hooks.interrupted = &interrupted;
    EXPECT_EQ(run.Flash(hex.path(), 30, hooks), kExitInterrupted);
    EXPECT_EQ(run.link.Calls().back(), "close");
}

// Each record is listed as its full address, its word count and its words; the extended address
// line puts the last record at 0x00010010, the record at 0 is absent, and the console's standard
// output gets nothing.
TEST(ListRecords, PrintsOneLinePerRecordAndNothingElse) {
    TempHex hex(kImage);
    std::ostringstream out, err;
    CliConsole console(out, err, false);
    std::ostringstream list;
    EXPECT_EQ(ListRecords(hex.path(), list, console), kExitOk);
    EXPECT_EQ(list.str(),
              "0x00000400 2 0x11223344 0x55667788\n"
              "0x00010010 1 0xDEADBEEF\n");
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(ListRecords("/nonexistent/x.hex", list, console), kExitFileUnreadable);

    // The same verdict as a run: an invalid file lists nothing.
    TempHex damaged(":0404000011223344FF\n");
    std::ostringstream none;
    EXPECT_EQ(ListRecords(damaged.path(), none, console), kExitInvalidHex);
    EXPECT_TRUE(none.str().empty());

    std::ostringstream closed;
    // A list stream in a bad state, as after a closed pipe, yields the output exit and a message
    // on the console's standard error.
    closed.setstate(std::ios::badbit);
    EXPECT_EQ(ListRecords(hex.path(), closed, console), kExitOutput);
    EXPECT_NE(err.str().find("cannot write the list to standard output"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace ketrion::cli
