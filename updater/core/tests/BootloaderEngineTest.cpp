// Bootloader engine: frames byte for byte, the echo rules, repetition on silence, runs and loads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "EngineTestSupport.h"
#include "HexTestSupport.h"

namespace ketrion {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::EchoFrame;
using test::Record;

struct Bytes8 {
    uint8_t b[8];
};

void ExpectFrame(const CANMsg& f, uint8_t dlc, Bytes8 data) {
    EXPECT_EQ(f.Id11, 835);
    EXPECT_EQ(f.Id18, 0u);
    EXPECT_EQ(f.Id29, 835u);
    EXPECT_EQ(f.Extended, 0);
    EXPECT_EQ(f.RTR, 0);
    EXPECT_EQ(f.DLC, dlc);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.Data[i], data.b[i]) << "byte " << i;
    EXPECT_EQ(f.Hour + f.Minute + f.Second + f.Millisecond, 0);
    EXPECT_EQ(f.TimeStamp, 0u);
    EXPECT_EQ(f.Reserved, 0u);
}

// Runs GetNextFrame and checks the frame and the pause that follows it.
void ExpectNext(CBootloaderEngine& e, uint8_t dlc, Bytes8 data, uint32_t delay) {
    CANMsg f;
    std::memset(&f, 0xAB, sizeof f);  // every field must be written
    ASSERT_TRUE(e.GetNextFrame(&f));
    ExpectFrame(f, dlc, data);
    EXPECT_EQ(e.GetSendDelay(), delay);
}

bool NoFrame(CBootloaderEngine& e) {
    CANMsg f{};
    return !e.GetNextFrame(&f);
}

TEST(BootloaderEngine, ExampleRunByteForByte) {
    CBootloaderEngine e;
    e.LoadRecords({Record(0x400, {0x11223344, 0x55667788})});
    EXPECT_TRUE(NoFrame(e));  // Idle
    ASSERT_TRUE(e.StartUpdate());
    ExpectNext(e, 4, {0x42, 0x4F, 0x4F, 0x54, 0xFF, 0xFF, 0xFF, 0xFF}, 10);
    ExpectNext(e, 8, {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8000);
    ExpectNext(e, 8, {0x81, 0x00, 0x02, 0x00, 0x44, 0x33, 0x22, 0x11}, 2);
    ExpectNext(e, 8, {0x82, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 2);
    EXPECT_TRUE(NoFrame(e));  // waiting for the echo
    const CANMsg echo1 = EchoFrame(0x200, 0x11223344);
    EXPECT_TRUE(e.ProcessFrame(&echo1));
    ExpectNext(e, 8, {0x81, 0x02, 0x02, 0x00, 0x88, 0x77, 0x66, 0x55}, 2);
    ExpectNext(e, 8, {0x82, 0x02, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 2);
    EXPECT_EQ(e.TakeProgress().Done, false);
    const CANMsg echo2 = EchoFrame(0x202, 0x55667788);
    EXPECT_TRUE(e.ProcessFrame(&echo2));

    const BootProgress p = e.TakeProgress();
    EXPECT_TRUE(p.Done);
    EXPECT_EQ(p.RecordIndex, 1);  // a bar ranged 0..record count shows full
    EXPECT_FALSE(e.TakeProgress().Done);
    ExpectNext(e, 8, {0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 10);
    EXPECT_EQ(e.GetState(), BootState::Finished);
    EXPECT_TRUE(NoFrame(e));
    EXPECT_TRUE(NoFrame(e));
    EXPECT_FALSE(e.TakeProgress().Done);
}

// Brings an engine to WaitEcho for the second word (device address 0x202, word 0x55667788).
void ToSecondWordWaitEcho(CBootloaderEngine& e) {
    e.LoadRecords({Record(0x400, {0x11223344, 0x55667788, 0x99AABBCC})});
    e.SetPrepareDelay(0);
    e.StartUpdate();
    CANMsg f;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(e.GetNextFrame(&f));
    const CANMsg echo = EchoFrame(0x200, 0x11223344);
    e.ProcessFrame(&echo);
    ASSERT_TRUE(e.GetNextFrame(&f));
    ASSERT_TRUE(e.GetNextFrame(&f));
    ASSERT_EQ(e.GetState(), BootState::WaitEcho);
}

struct EchoCase {
    const char* Name;
    CANMsg Echo;
    bool Candidate;
    BootState After;
    uint8_t NextCommand;   // byte 0 of the next frame, 0 for none
    uint32_t NextAddress;  // device address in that frame
};

class EngineEchoCases : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EngineEchoCases, EchoDecidesTheNextFrame) {
    const EchoCase& c = GetParam();
    CBootloaderEngine e;
    ToSecondWordWaitEcho(e);
    EXPECT_EQ(e.ProcessFrame(&c.Echo), c.Candidate);
    EXPECT_EQ(e.GetState(), c.After);
    CANMsg f{};
    ASSERT_EQ(e.GetNextFrame(&f), c.NextCommand != 0);
    if (c.NextCommand == 0) return;
    EXPECT_EQ(f.Data[0], c.NextCommand);
    EXPECT_EQ(f.Data[1] | (f.Data[2] << 8) | (f.Data[3] << 16), static_cast<int>(c.NextAddress));
}

INSTANTIATE_TEST_SUITE_P(
    BootloaderEngine, EngineEchoCases,
    ::testing::Values(
        EchoCase{"MatchAdvances", EchoFrame(0x202, 0x55667788), true, BootState::Write, 0x81, 0x204},
        EchoCase{"WrongWordRewrites", EchoFrame(0x202, 0x55667789), true, BootState::Write, 0x81, 0x202},
        EchoCase{"HigherAddressRewrites", EchoFrame(0x204, 0x55667788), true, BootState::Write, 0x81, 0x202},
        EchoCase{"LowerAddressIsLateAndIgnored", EchoFrame(0x200, 0x11223344), true, BootState::WaitEcho, 0,
                 0},
        EchoCase{"OtherCommandIgnored", EchoFrame(0x202, 0x55667788, 0x81), false, BootState::WaitEcho, 0, 0},
        EchoCase{"OtherIdentifierIgnored", EchoFrame(0x202, 0x55667788, 0x82, 836), false,
                 BootState::WaitEcho, 0, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(BootloaderEngine, EchoBeforeTheQueryChangesNothing) {
    CBootloaderEngine e;
    e.LoadRecords({Record(0x400, {0x11223344})});
    e.StartUpdate();
    CANMsg f;
    const CANMsg echo = EchoFrame(0x200, 0x11223344);
    for (BootState expected : {BootState::Prepare, BootState::Write, BootState::Verify}) {
        ASSERT_TRUE(e.GetNextFrame(&f));
        EXPECT_FALSE(e.ProcessFrame(&echo));
        EXPECT_EQ(e.GetState(), expected);
    }
    EXPECT_EQ(e.TakeProgress().RecordIndex, 0);
}

// Polls for a repeated frame; returns when it came, or nothing within the limit. The time taken
// just before that call is returned through `before`, since the take restarts the timer.
std::optional<Clock::time_point> WaitForResend(CBootloaderEngine& e, CANMsg* f, Clock::time_point* before) {
    const auto limit = Clock::now() + 3s;
    while (Clock::now() < limit) {
        *before = Clock::now();
        if (e.TakeResendFrame(f)) return Clock::now();
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

TEST(BootloaderEngine, SilenceRepeatsTheQueryAboutEvery100ms) {
    CBootloaderEngine e;
    CANMsg f;
    EXPECT_FALSE(e.TakeResendFrame(&f));  // nothing armed yet
    e.LoadRecords({Record(0x400, {0x11223344})});
    e.SetPrepareDelay(0);
    e.StartUpdate();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.GetNextFrame(&f));
    // Measured from a moment before the timer (re)starts, so a busy machine can only make it longer.
    Clock::time_point armed = Clock::now();
    ASSERT_TRUE(e.GetNextFrame(&f));  // the query starts the echo timer
    EXPECT_FALSE(e.TakeResendFrame(&f));
    for (int repeat = 0; repeat < 3; ++repeat) {
        Clock::time_point before;
        const auto came = WaitForResend(e, &f, &before);
        ASSERT_TRUE(came.has_value()) << "no repetition";
        EXPECT_GE(*came - armed, 95ms);  // never early; lateness has a generous limit
        armed = before;
        EXPECT_EQ(f.Data[0], 0x82);
        EXPECT_EQ(f.Data[1], 0x00);
        EXPECT_EQ(f.Data[2], 0x02);
        EXPECT_EQ(f.Data[4], 0xFF);
        EXPECT_EQ(e.GetState(), BootState::WaitEcho);
    }
}

TEST(BootloaderEngine, RunsStartOverAndNeedAnImage) {
    CBootloaderEngine e;
    EXPECT_FALSE(e.StartUpdate());  // nothing loaded: refused, no frame ever
    EXPECT_EQ(e.GetState(), BootState::Idle);
    EXPECT_TRUE(NoFrame(e));

    ToSecondWordWaitEcho(e);
    EXPECT_TRUE(e.StartUpdate());  // mid-run: from the request frame again
    EXPECT_EQ(e.TakeProgress().RecordIndex, 0);
    ExpectNext(e, 4, {0x42, 0x4F, 0x4F, 0x54, 0xFF, 0xFF, 0xFF, 0xFF}, 10);
    EXPECT_TRUE(e.StartUpdate());  // during the prepare pause: takes effect at the next frame
    ExpectNext(e, 4, {0x42, 0x4F, 0x4F, 0x54, 0xFF, 0xFF, 0xFF, 0xFF}, 10);
    e.SetPrepareDelay(25);
    ExpectNext(e, 8, {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 25);
}

TEST(BootloaderEngine, LoadingStopsARunAndReplacesTheWholeImage) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("ketrion_engine_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    const std::string first = write("a.hex", test::DataLine(0x400, test::Bytes(0, 16)) + "\n" +
                                                 test::DataLine(0x410, test::Bytes(0, 16)) + "\n");
    const std::string second = write("b.hex", test::DataLine(0x800, {1, 2, 3, 4}) + "\n");

    CBootloaderEngine e;
    e.LoadHexFile(first.c_str());
    EXPECT_EQ(e.GetRecordCount(), 2);
    ToSecondWordWaitEcho(e);  // replaces the image too, and starts a run
    HexLoadReport report;
    e.LoadHexFile(second.c_str(), &report);
    EXPECT_EQ(report.Status, HexLoadStatus::kLoaded);
    EXPECT_EQ(e.GetRecordCount(), 1);
    EXPECT_EQ(e.GetState(), BootState::Idle);
    EXPECT_TRUE(NoFrame(e));
    CANMsg f;
    EXPECT_FALSE(e.TakeResendFrame(&f));

    e.StartUpdate();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.GetNextFrame(&f));
    EXPECT_EQ(f.Data[0], 0x81);
    EXPECT_EQ(f.Data[1], 0x00);  // 0x800 >> 1 = 0x400
    EXPECT_EQ(f.Data[2], 0x04);
    EXPECT_EQ(f.Data[4], 1);

    e.LoadHexFile((dir / "missing.hex").string().c_str(), &report);
    EXPECT_EQ(report.Status, HexLoadStatus::kOpenFailed);
    EXPECT_EQ(e.GetRecordCount(), 0);  // nothing of the earlier image survives
    EXPECT_FALSE(e.StartUpdate());
    fs::remove_all(dir);
}

TEST(BootloaderEngine, RecordsWithoutWordsAreNeverWritten) {
    CBootloaderEngine e;
    e.LoadRecords({Record(0x400, {}), Record(0x404, {7}), Record(0x408, {})});
    EXPECT_EQ(e.GetRecordCount(), 1);
}

}  // namespace
}  // namespace ketrion
