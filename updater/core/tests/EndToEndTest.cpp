// The engine against the simulated device through a small pump loop, without any adapter: the
// image must arrive word for word and nothing outside it may be written, whatever the faults.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <thread>

#include "HexTestSupport.h"
#include "ketrion/BootloaderEngine.h"
#include "nuvarosim/KetrionDevice.h"

namespace ketrion {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pump of the update tool in miniature: deliver due echoes, send the next frame and keep the
// engine's pause, repeat on time-out. The device's answers wait in a queue until they are due.
class MiniPump {
public:
    MiniPump(CBootloaderEngine& engine, nuvarosim::KetrionDevice& device)
        : engine_(engine), device_(device) {}

    // Runs until the engine has finished (or the limit); returns whether it finished.
    bool Run(Clock::duration limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            std::this_thread::yield();
            Deliver();
            CANMsg f;
            if (engine_.GetNextFrame(&f)) {
                Send(f);
                std::this_thread::sleep_for(std::chrono::milliseconds(engine_.GetSendDelay()));
            }
            if (engine_.TakeResendFrame(&f)) {
                ++resends_;
                Send(f);
            }
            if (engine_.GetState() == BootState::Finished) return true;
        }
        return false;
    }

    int Resends() const { return resends_; }

private:
    void Send(const CANMsg& f) {
        replies_.clear();
        device_.Receive(f, replies_);
        for (const auto& r : replies_) inFlight_.push_back({Clock::now() + r.Delay, r.Frame});
    }
    void Deliver() {
        const auto now = Clock::now();
        for (auto it = inFlight_.begin(); it != inFlight_.end();) {
            if (it->first <= now) {
                engine_.ProcessFrame(&it->second);
                it = inFlight_.erase(it);
            } else {
                ++it;
            }
        }
    }

    CBootloaderEngine& engine_;
    nuvarosim::KetrionDevice& device_;
    std::vector<nuvarosim::TimedFrame> replies_;
    std::deque<std::pair<Clock::time_point, CANMsg>> inFlight_;
    int resends_ = 0;
};

// An image of `lines` 16-byte lines in two blocks, the second above 64 KB, with a gap between.
std::string ImageText(int lines) {
    std::string text = test::ExtendedLinear(0) + "\n";
    uint32_t seed = 12345;
    for (int i = 0; i < lines; ++i) {
        if (i == lines / 2) text += test::ExtendedLinear(1) + "\n";
        const uint16_t offset =
            static_cast<uint16_t>(i < lines / 2 ? 0x400 + 16 * i : 0x100 + 16 * (i - lines / 2));
        std::vector<uint8_t> data(16);
        for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
        text += test::DataLine(offset, data) + "\n";
    }
    return text + test::kEofLine + "\n";
}

// The device holds exactly the image, and nothing else was written.
void ExpectDeviceHoldsImage(const nuvarosim::KetrionDevice& device, const HexImage& image) {
    std::set<uint32_t> imageUnits;
    for (const FlashRecord& r : image.Records) {
        for (uint32_t w = 0; w < r.WordCount; ++w) {
            const uint32_t a = DeviceAddress(r.Address, w);
            ASSERT_EQ(device.ReadWord(a), r.Words[w]) << "device address " << a;
            imageUnits.insert(a);
            imageUnits.insert(a + 1);
        }
    }
    EXPECT_EQ(device.WrittenUnitCount(), imageUnits.size());  // nothing outside the image
    for (uint32_t a = 0; a < device.FlashUnits(); ++a) {
        if (device.WasWritten(a)) {
            ASSERT_TRUE(imageUnits.count(a)) << "stray write at " << a;
        }
    }
}

void RunAndCheck(int lines, const nuvarosim::KetrionFaults& faults, uint32_t replyTimeoutMs) {
    const HexImage image = ParseHexText(ImageText(lines));
    ASSERT_EQ(image.Records.size(), static_cast<std::size_t>(lines));

    CBootloaderEngine engine;
    engine.LoadRecords(image.Records);
    engine.SetPrepareDelay(1);
    engine.SetReplyTimeout(replyTimeoutMs);
    nuvarosim::KetrionDeviceConfig config;
    config.Faults = faults;
    nuvarosim::KetrionDevice device(config);

    ASSERT_TRUE(engine.StartUpdate());
    MiniPump pump(engine, device);
    ASSERT_TRUE(pump.Run(120s)) << "run did not finish; state " << static_cast<int>(engine.GetState());

    const BootProgress progress = engine.TakeProgress();
    EXPECT_TRUE(progress.Done);
    EXPECT_EQ(progress.RecordIndex, lines);
    EXPECT_FALSE(engine.TakeProgress().Done);
    EXPECT_EQ(device.Mode(), nuvarosim::KetrionMode::kApplication);
    EXPECT_EQ(device.Stats().Reboots, 1u);
    ExpectDeviceHoldsImage(device, image);
    ::testing::Test::RecordProperty("queries", static_cast<int>(device.Stats().Queries));
    ::testing::Test::RecordProperty("resends", pump.Resends());
}

TEST(EngineWithDevice, LostAndWrongEchoesStillGiveTheExactImage) {
    nuvarosim::KetrionFaults faults;
    faults.LostEcho = 0.10;
    faults.WrongWord = 0.05;
    RunAndCheck(512, faults, 5);  // 2048 words
}

TEST(EngineWithDevice, EveryKindOfFaultTogether) {
    nuvarosim::KetrionFaults faults;
    faults.LostEcho = 0.05;
    faults.WrongWord = 0.05;
    faults.HigherAddress = 0.05;
    faults.LowerAddress = 0.05;
    faults.LateEcho = 0.05;
    faults.LateEchoDelay = 12ms;  // after the engine has repeated its query
    RunAndCheck(128, faults, 5);
}

// Runs the engine over records against a fault-free device; returns whether the run finished.
bool Flash(const std::vector<FlashRecord>& records, nuvarosim::KetrionDevice& device) {
    CBootloaderEngine engine;
    engine.LoadRecords(records);
    engine.SetPrepareDelay(1);
    return engine.StartUpdate() && MiniPump(engine, device).Run(120s);
}

// A file that gives the same addresses three times with different data: every word is written
// once, and the device ends as if each copy had been written in turn.
TEST(EngineWithDevice, RepeatedDataIsWrittenOnceWithTheLastValue) {
    const auto copy = [](uint8_t fill) {
        std::string text;
        for (int i = 0; i < 40; ++i)
            text += test::DataLine(static_cast<uint16_t>(0x400 + 16 * i),
                                   test::Bytes(static_cast<uint8_t>(fill + i), 16)) +
                    "\n";
        return text;
    };
    const HexImage image = ParseHexText(copy(0x10) + copy(0x60) + copy(0xA0));
    ASSERT_EQ(image.Report.Status, HexLoadStatus::kLoaded);
    EXPECT_EQ(image.Report.OverlappingBytes, 2u * 40 * 16);

    nuvarosim::KetrionDevice device;
    ASSERT_TRUE(Flash(image.Records, device));
    EXPECT_EQ(device.CompareWithImage(ParseHexText(copy(0xA0)).Records), "");
    EXPECT_EQ(device.Stats().Writes, 40u * 4);
}

// A record at an odd HEX address is written one byte lower by the device; the comparison says so.
TEST(EngineWithDevice, ComparisonCatchesDataAtAnOddAddress) {
    const std::vector<FlashRecord> odd{{0x401, 2, {0x11223344, 0x55667788}}};
    nuvarosim::KetrionDevice device;
    ASSERT_TRUE(Flash(odd, device));
    EXPECT_NE(device.CompareWithImage(odd).find("device address 0x000200"), std::string::npos)
        << device.CompareWithImage(odd);
}

// The window thread reads progress and presses "Update FW" again while the pump thread runs.
TEST(EngineWithDevice, RestartFromAnotherThreadMidRun) {
    constexpr int kLines = 96;
    const HexImage image = ParseHexText(ImageText(kLines));
    CBootloaderEngine engine;
    engine.LoadRecords(image.Records);
    engine.SetPrepareDelay(1);
    engine.SetReplyTimeout(5);
    nuvarosim::KetrionDeviceConfig config;
    config.Faults.LostEcho = 0.05;
    nuvarosim::KetrionDevice device(config);
    ASSERT_TRUE(engine.StartUpdate());

    bool finished = false;
    std::thread pumpThread([&] { finished = MiniPump(engine, device).Run(120s); });
    int dones = 0;
    bool restarted = false;
    const auto limit = Clock::now() + 120s;
    while (engine.GetState() != BootState::Finished && Clock::now() < limit) {
        const BootProgress p = engine.TakeProgress();
        dones += p.Done;
        EXPECT_LE(p.RecordIndex, engine.GetRecordCount());
        if (!restarted && p.RecordIndex >= kLines / 3) {
            ASSERT_TRUE(engine.StartUpdate());
            restarted = true;
        }
        std::this_thread::sleep_for(1ms);
    }
    pumpThread.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(restarted);
    dones += engine.TakeProgress().Done;
    EXPECT_EQ(dones, 1);
    EXPECT_EQ(device.Stats().Prepares, 2u);  // the restart erased and wrote everything again
    ExpectDeviceHoldsImage(device, image);
}

}  // namespace
}  // namespace ketrion
