// Several devices flashed at once through the real FENTRA driver against simulated adapters,
// buses and devices: every frame reaches its own device, and a failing or unplugged device ends
// alone while the others verify.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "ketrion/DeviceLogSlot.h"
#include "ketrion/FentraAdapterList.h"
#include "ketrion/ParallelFlash.h"
#include "ketrion/FentraLink.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarosim/MultiFlashRig.h"

namespace ketrion {
namespace {

using namespace std::chrono_literals;
using nuvarosim::MultiFlashRig;
using nuvarosim::StationOptions;

// One record per 4 words, so the count is rounded up to a multiple of 4 (120 gives 30 records).
// Each value depends only on the word's position, so every device and run sees the same image.
std::vector<FlashRecord> MakeImage(uint32_t words) {
    std::vector<FlashRecord> records;
    for (uint32_t w = 0; w < words; w += 4) {
        FlashRecord r{0x400 + 4 * w, 4, {}};
        for (uint32_t i = 0; i < 4; ++i) r.Words[i] = 0x9E3779B9u * (w + i + 1);
        records.push_back(r);
    }
    return records;
}

ParallelFlashOptions Options(const MultiFlashRig& rig) {
    ParallelFlashOptions o;
    // Every rig adapter is chosen by serial, so presence probing applies to each of them.
    for (std::size_t i = 0; i < rig.Size(); ++i) o.adapters.push_back({true, rig.Serial(i)});
    // A 10 ms preparation pause keeps the tests short.
    o.preparePauseMs = 10;
    o.timeout = 20s;
    return o;
}

TEST(ParallelFlash, FourDevicesOneLosingEchoesOneUnpluggedTheOthersVerify) {
    std::vector<StationOptions> stations(4);
    // Device 1 loses echoes at a rate of 0.05 and so must repeat queries; device 3's adapter goes
    // away after 40 writes.
    stations[1].device.Faults.LostEcho = 0.05;
    stations[3].unplugAfterWrites = 40;
    MultiFlashRig rig(stations);
    const auto image = MakeImage(120);

    ParallelFlashOptions options = Options(rig);
    std::mutex textMutex;
    std::map<std::size_t, std::vector<std::string>> texts;
    options.driverText = [&](std::size_t device, int, const char* text) {
        std::lock_guard lock(textMutex);
        texts[device].push_back(text);
    };
    std::vector<std::size_t> maxRecords(4, 0);
    // Progress may only grow from one poll to the next, and each entry keeps its own device's
    // serial.
    options.progress = [&](const std::vector<DeviceProgress>& all) {
        ASSERT_EQ(all.size(), 4u);
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_GE(all[i].recordsDone, maxRecords[i]) << "progress of a device went back";
            maxRecords[i] = all[i].recordsDone;
            EXPECT_EQ(all[i].serial, rig.Serial(i));
        }
    };
    // Only verified devices are checked, so this runs for devices 0 to 2.
    options.checkDevice = [&](std::size_t i) { return rig.Device(i).CompareWithImage(image); };

    const ParallelFlashResult result = RunParallelFlash(image, options);
    ASSERT_EQ(result.devices.size(), 4u);
    // Unplugged ranks worse than verified, so it is the run's worst.
    EXPECT_EQ(result.worst, DeviceResult::kUnplugged);
    for (std::size_t i : {0u, 1u, 2u}) {
        const DeviceRun& run = result.devices[i];
        EXPECT_EQ(run.result, DeviceResult::kVerified) << i << ": " << run.message;
        EXPECT_EQ(run.wordsVerified, 120u);
        EXPECT_EQ(rig.Device(i).CompareWithImage(image), "") << i;
        // One request, one preparation and one reboot each: no frame of one device reached another.
        const auto stats = rig.Device(i).Stats();
        EXPECT_EQ(stats.Requests, 1u) << i;
        EXPECT_EQ(stats.Prepares, 1u) << i;
        EXPECT_EQ(stats.Reboots, 1u) << i;
        // Each of the 120 words is queried once, plus once for each repetition the link counted.
        EXPECT_EQ(stats.Queries, 120u + run.retries) << i;
        EXPECT_LE(run.start, run.end);
    }
    EXPECT_EQ(result.devices[0].retries, 0u);
    EXPECT_GT(result.devices[1].retries, 0u);  // every lost echo costs a repeated query

    const DeviceRun& gone = result.devices[3];
    EXPECT_EQ(gone.serial, "FTSIM004");
    EXPECT_EQ(gone.result, DeviceResult::kUnplugged);
    EXPECT_NE(gone.message.find("unplugged"), std::string::npos) << gone.message;
    // At most the 40 words written before the unplug can be verified.
    EXPECT_LE(gone.wordsVerified, 40u);
    EXPECT_EQ(rig.Device(3).Stats().Reboots, 0u);
    // Device 3 made progress before the unplug, so it did start.
    EXPECT_GT(maxRecords[3], 0u);
}

TEST(ParallelFlash, AMissingAdapterASilentOrWrongDeviceAndADifferingMemoryEachFailAlone) {
    std::vector<StationOptions> stations(4);
    stations[1].device.Faults.Silent = true;
    stations[3].device.Faults.WrongWord = 1.0;
    MultiFlashRig rig(stations);
    const auto image = MakeImage(40);
    ParallelFlashOptions options = Options(rig);
    // A fifth adapter with no station in the rig, so its open fails.
    options.adapters.push_back({true, "FTNOSUCH"});
    // A short time-out lets the silent device and the wrong-word device fail quickly.
    options.timeout = 1500ms;
    // Device 2 verifies on the bus, but its check reports a difference.
    options.checkDevice = [&](std::size_t i) -> std::string { return i == 2 ? "differs at 0x000200" : ""; };

    const ParallelFlashResult result = RunParallelFlash(image, options);
    ASSERT_EQ(result.devices.size(), 5u);
    struct Expect {
        DeviceResult result;
        const char* messagePart;
    };
    const Expect expected[] = {{DeviceResult::kVerified, ""},
                               {DeviceResult::kNoAnswer, "does not answer"},
                               {DeviceResult::kMemoryDiffers, "differs at 0x000200"},
                               {DeviceResult::kNoAnswer, "but never with the word written"},
                               {DeviceResult::kAdapterError, "FTNOSUCH not found"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(result.devices[i].result, expected[i].result) << i << ": " << result.devices[i].message;
        EXPECT_NE(result.devices[i].message.find(expected[i].messagePart), std::string::npos)
            << result.devices[i].message;
    }
    EXPECT_EQ(result.devices[1].wordsVerified, 0u);
    // kMemoryDiffers is the last enumerator, so it outranks no-answer and adapter-error.
    EXPECT_EQ(result.worst, DeviceResult::kMemoryDiffers);
    // Every adapter that was opened has its close report's counts; the missing one none.
    ASSERT_EQ(result.closeCounts.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(result.closeCounts[i]) << i;
        EXPECT_GT(result.closeCounts[i]->answers, 0u) << i;
    }
    EXPECT_FALSE(result.closeCounts[4]);
    EXPECT_EQ(rig.Device(0).CompareWithImage(image), "");
}

// Adapters opened and closed one after another or several at once give the same results: each
// device gets its own frames only, and each close reports the requests of its own adapter.
TEST(ParallelFlash, OpensAndClosesSideBySideLikeOneAfterAnother) {
    // 1 opens the adapters one after another, 3 in groups, and 16 is capped at the 6 adapters.
    for (const std::size_t atOnce : {1u, 3u, 16u}) {
        SCOPED_TRACE(atOnce);
        MultiFlashRig rig{std::vector<StationOptions>(6)};
        const auto image = MakeImage(16);
        ParallelFlashOptions options = Options(rig);
        options.openCloseThreads = atOnce;
        const ParallelFlashResult result = RunParallelFlash(image, options);
        EXPECT_EQ(result.worst, DeviceResult::kVerified);
        ASSERT_EQ(result.closeCounts.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(rig.Device(i).CompareWithImage(image), "") << i;
            const auto stats = rig.Device(i).Stats();
            EXPECT_EQ(stats.Requests, 1u) << i;
            EXPECT_EQ(stats.Reboots, 1u) << i;
            ASSERT_TRUE(result.closeCounts[i]) << i;
            // A longer run may make a periodic request more, so the counts may differ a little; a
            // close that reported another adapter's requests would give none or several times as many.
            EXPECT_GT(result.closeCounts[i]->answers * 2, result.closeCounts[0]->answers) << i;
            EXPECT_LT(result.closeCounts[i]->answers, result.closeCounts[0]->answers * 2) << i;
            EXPECT_EQ(result.closeCounts[i]->timeouts, 0u) << i;
        }
    }
}

TEST(ParallelFlash, AnInterruptionStopsEveryDeviceStillRunning) {
    MultiFlashRig rig{std::vector<StationOptions>(2)};
    // 4000 words make 1000 records, far more than the interruption lets through.
    const auto image = MakeImage(4000);
    ParallelFlashOptions options = Options(rig);
    std::atomic<bool> interrupted{false};
    options.interrupted = &interrupted;
    options.progress = [&](const std::vector<DeviceProgress>& all) {
        // Set from the progress callback; the next poll sees it and stops every device still
        // running.
        if (all[0].recordsDone > 2) interrupted = true;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const ParallelFlashResult result = RunParallelFlash(image, options);
    // The interruption must end the run well before the 20 s time-out could.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    for (const DeviceRun& run : result.devices) {
        EXPECT_EQ(run.result, DeviceResult::kInterrupted);
        EXPECT_LT(run.wordsVerified, 4000u);
    }
}

TEST(FentraAdapterList, ListsTheAdaptersAndTellsAnUnpluggedOneFromAnOpenOne) {
    MultiFlashRig rig{std::vector<StationOptions>(3)};
    auto serials = [] {
        std::vector<std::string> s;
        for (const FoundAdapter& a : ListFentraAdapters()) s.push_back(a.serial);
        return s;
    };
    // The listing follows the rig's station order.
    EXPECT_EQ(serials(), (std::vector<std::string>{"FTSIM001", "FTSIM002", "FTSIM003"}));

    FentraLink link(AdapterSharing::kShared);
    link.Choose({true, "FTSIM002"});
    ASSERT_TRUE(link.Open(nullptr));
    EXPECT_EQ(ProbeAdapter("FTSIM002"), AdapterPresence::kPresent);  // open by this process
    EXPECT_EQ(ProbeAdapter("FTSIM003"), AdapterPresence::kPresent);
    // Unplugs station 2, the adapter FTSIM003.
    rig.Unplug(2);
    EXPECT_EQ(ProbeAdapter("FTSIM003"), AdapterPresence::kAbsent);
    EXPECT_EQ(serials(), (std::vector<std::string>{"FTSIM001"}));  // the open one cannot be asked
    link.Close();
    EXPECT_EQ(serials(), (std::vector<std::string>{"FTSIM001", "FTSIM002"}));
    EXPECT_FALSE(IsFentraDescription("FT232R USB UART"));
    // Device numbers are enumeration indices counted from 0.
    EXPECT_EQ(SerialOfDevice(1), "FTSIM002");
    EXPECT_EQ(SerialOfDevice(2), "");  // unplugged
}

TEST(DeviceLogSlot, EachSlotReachesItsOwnSinkUntilGivenBack) {
    std::vector<std::string> a, b;
    AdapterLogFn fa = nullptr;
    {
        DeviceLogSlot slotA([&](int, const char* t) { a.push_back(t); });
        DeviceLogSlot slotB([&](int, const char* t) { b.push_back(t); });
        fa = slotA.Function();
        ASSERT_NE(fa, nullptr);
        ASSERT_NE(fa, slotB.Function());
        // While both slots live, each function reaches only its own sink; a null text arrives as
        // an empty string.
        fa(0, "to a");
        slotB.Function()(1, nullptr);
    }
    // The slot has been given back, so the old pointer now reaches nothing.
    fa(0, "after");
    EXPECT_EQ(a, std::vector<std::string>{"to a"});
    EXPECT_EQ(b, std::vector<std::string>{""});

    std::vector<std::unique_ptr<DeviceLogSlot>> all;
    // Slots A and B were returned when their scope ended, so all kMaxLogSlots can be taken; one
    // more then gets none.
    for (std::size_t i = 0; i < kMaxLogSlots; ++i) all.push_back(std::make_unique<DeviceLogSlot>(nullptr));
    EXPECT_NE(all.back()->Function(), nullptr);
    EXPECT_EQ(DeviceLogSlot(nullptr).Function(), nullptr);
}

}  // namespace
}  // namespace ketrion
