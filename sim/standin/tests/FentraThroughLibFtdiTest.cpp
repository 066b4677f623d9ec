// The FENTRA user path with the real layers below the driver: NuvaroLink's libftdi1 backend,
// Debian's libftdi1, the libusb stand-in and the simulated adapter on a virtual bus; device
// notification through the libudev backend and the libudev stand-in.
#include <atomic>
#include <thread>

#include "FentraSimBench.h"
#include "StandinUsbBus.h"
#include "ketrion/BootloaderEngine.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/FentraLink.h"
#include "ketrion/HexReader.h"
#include "ketrion/PumpSession.h"
#include "nuvarolink/FentraHousekeeping.h"
#include "nuvarosim/FlashRig.h"
#include "nuvarosim/KetrionBusNode.h"
#include "usb/hotplug/UdevNotificationSource.h"

namespace standin_test {
namespace {

using namespace std::chrono_literals;
using fentra_test::Log;
using fentra_test::Peer;
using fentra_test::Receive;
using fentra_test::Running;
using fentra_test::Standard;

// The system's backend and notification source, as a program without a simulation gets them.
class RealLayers : public ::testing::Test {
protected:
    RealLayers() { Log::Get().Clear(); }
    ~RealLayers() override {
        for (FentraAdapter* r : records_) {
            FENTRA_SelectActualAdapter(r);
            FENTRA_Close();
            FENTRA_SelectActualAdapter(nullptr);
            FENTRA_DestroyAdapter(r);
        }
        for (auto& a : adapters_) usb_.Unplug(*a);
        for (auto& a : adapters_) a->DetachFromBus();
    }

    std::shared_ptr<nuvarosim::SimFentraAdapter> Plug(const std::string& serial) {
        nuvarosim::SimFentraConfig config;
        config.serial = serial;
        auto a = std::make_shared<nuvarosim::SimFentraAdapter>(config);
        a->AttachTo(bus_);
        usb_.Plug(a);
        adapters_.push_back(a);
        return a;
    }

    FentraAdapter* Select(const std::string& serial) {
        FentraAdapter* r = FENTRA_PrepareAdapterEx(1, serial.c_str());
        records_.push_back(r);
        FENTRA_SelectActualAdapter(r);
        return r;
    }

    // Sends n numbered frames each way, `group` at a time (each group waited for), and checks
    // both directions arrive complete and in order.
    void FramesBothWays(Peer& peer, uint32_t first, size_t n, size_t group = 10) {
        const size_t before = peer.Frames().size();
        for (size_t done = 0; done < n; done += group) {
            const size_t count = std::min(group, n - done);
            for (size_t i = done; i < done + count; ++i)
                peer.Send(Standard(first + static_cast<uint32_t>(i), {static_cast<uint8_t>(i)}));
            const auto got = Receive(count);
            ASSERT_EQ(got.size(), count);
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(got[i].Id11, first + done + i) << "from the bus";
            for (size_t i = done; i < done + count; ++i)
                ASSERT_TRUE(FENTRA_SendCANMessage(
                    Standard(first + static_cast<uint32_t>(i), {static_cast<uint8_t>(i)})));
            ASSERT_EQ(peer.WaitFor(before + done + count).size(), before + done + count);
        }
        const auto heard = peer.Frames();
        ASSERT_EQ(heard.size(), before + n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(heard[before + i].Id11, first + i) << "to the bus, frame " << i;
    }

    nuvarosim::ScopedD2xxBackend system_{nullptr};
    nuvarosim::ScopedNotificationSource systemSource_{nullptr};
    nuvarosim::VirtualCanBus bus_;
    StandinUsbBus usb_;
    std::vector<std::shared_ptr<nuvarosim::SimFentraAdapter>> adapters_;
    std::vector<FentraAdapter*> records_;
};

TEST_F(RealLayers, OpenFramesBothWaysAndClose) {
    auto sim = Plug("FTSTAND1");
    const int id = usb_.Id(*sim);
    Select("FTSTAND1");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    EXPECT_EQ(usb_standin::OpenHandles(id), 1);
    // The driver's chip set-up went through libftdi1: latency timer 2 ms, both buffers purged.
    const auto requests = usb_standin::Requests(id);
    for (const char* r : {"40 09 0002 0001", "40 00 0001 0001", "40 00 0002 0001"})
        EXPECT_NE(std::find(requests.begin(), requests.end(), r), requests.end()) << r;
    Peer peer(bus_, 250);
    FramesBothWays(peer, 0x100, 200);
    FENTRA_Close();
    EXPECT_EQ(usb_standin::OpenHandles(id), 0);
    EXPECT_EQ(sim->LinkMode(), 0) << "closed adapters go idle";
}

// A burst larger than the adapter holds: through libftdi1 the adapter's answers reach the driver
// only at its receive poll (libftdi1 has no receive event), and still no frame overtakes another.
TEST_F(RealLayers, ABurstLargerThanTheAdapterHoldsKeepsItsOrder) {
    auto sim = Plug("FTBURST1");
    Select("FTBURST1");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    Peer peer(bus_, 250);
    FramesBothWays(peer, 0x100, 200, 200);
}

TEST_F(RealLayers, FlashOfTheDemoImageEndsVerified) {
    // The update tool's simulated rig with its adapter on the stand-in bus instead of the
    // simulator backend.
    nuvarosim::FlashRigOptions options;
    options.plugAdapter = false;
    nuvarosim::FlashRig rig(options);
    nuvarosim::ScopedD2xxBackend real(nullptr);
    usb_.Plug(std::shared_ptr<nuvarosim::SimFentraAdapter>(&rig.Adapter(), [](auto*) {}));
    const ketrion::HexImage image = ketrion::ReadHexFile(NUVARO_DEMO_HEX);
    ASSERT_EQ(image.Report.Status, ketrion::HexLoadStatus::kLoaded);

    ketrion::CBootloaderEngine engine;
    engine.SetPrepareDelay(10);
    engine.LoadRecords(image.Records);
    ketrion::BootloaderUpdateEngine pumpEngine(engine);
    ketrion::FentraLink link;
    ketrion::PumpSession session(pumpEngine, link, nullptr);
    ASSERT_TRUE(session.Open({true, nuvarosim::kFlashRigSerial}));
    ASSERT_TRUE(engine.StartUpdate());
    const auto end = std::chrono::steady_clock::now() + 240s;
    bool done = false;
    while (!(done && session.Pump().Counters().rebootSent) && std::chrono::steady_clock::now() < end) {
        done = done || engine.TakeProgress().Done;
        std::this_thread::sleep_for(5ms);
    }
    session.Shutdown();
    usb_.Unplug(rig.Adapter());
    ASSERT_TRUE(done) << "the run did not finish";
    EXPECT_TRUE(session.Pump().Counters().rebootSent);
    EXPECT_EQ(rig.Device().CompareWithImage(image.Records), "");
}

// USB errors that move no data: the chip's reads fail now and then, or the first try of a write
// does. Every frame still arrives once and in order, and the adapter stays on the bus.
TEST_F(RealLayers, UsbErrorsThatMoveNoDataLoseNoFrame) {
    struct Case {
        const char* name;
        bool toHost;
        usb_standin::Fault fault;
        unsigned count;
        bool portReset;  // the failure reaches the driver's read-error path
    };
    // clang-format off
    const Case cases[] = {
        {"read time-out",  true,  usb_standin::Fault::kTimeout,   3, true},
        {"read stall",     true,  usb_standin::Fault::kStall,     3, true},
        {"short read",     true,  usb_standin::Fault::kShortRead, 3, false},
        {"write time-out", false, usb_standin::Fault::kTimeout,   1, false},
        {"write stall",    false, usb_standin::Fault::kStall,     1, false},
    };
    // clang-format on
    auto sim = Plug("FTFAULT1");
    const int id = usb_.Id(*sim);
    Select("FTFAULT1");
    Peer peer(bus_, 250);
    uint32_t first = 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
        ASSERT_TRUE(Running(*sim));
        usb_standin::ClearRequests(id);
        if (c.toHost) {
            usb_standin::FailIn(id, c.fault, c.count);
        } else {
            usb_standin::FailOut(id, c.fault, c.count);
        }
        FramesBothWays(peer, first, 10);
        EXPECT_EQ(sim->LinkMode(), 2);
        const auto requests = usb_standin::Requests(id);
        EXPECT_EQ(std::find(requests.begin(), requests.end(), "reset") != requests.end(), c.portReset);
        FENTRA_Close();
        first += 0x10;
    }
}

// A read that fails right after one that carried data: libftdi1 drops every byte read earlier in
// the same call, so the backend reads one transfer per call and no frame is lost.
TEST_F(RealLayers, AReadFailingAfterDataLosesNoFrame) {
    auto sim = Plug("FTAFTER1");
    const int id = usb_.Id(*sim);
    Select("FTAFTER1");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    Peer peer(bus_, 250);
    for (uint32_t round = 0; round < 5; ++round) {
        usb_standin::FailIn(id, usb_standin::Fault::kStallAfterData, 1);
        FramesBothWays(peer, 0x100 + 0x10 * round, 10);
    }
}

// A write that fails again on its retry loses the frames in it; the caller's log hears of it.
TEST_F(RealLayers, FramesLostToAFailedWriteAreReported) {
    auto sim = Plug("FTWRITE1");
    const int id = usb_.Id(*sim);
    Select("FTWRITE1");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    Log::Get().Clear();
    // More stalls than one write and its retry take, so a frame write fails whatever else the
    // driver writes meanwhile.
    usb_standin::FailOut(id, usb_standin::Fault::kStall, 4);
    for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(FENTRA_SendCANMessage(Standard(0x300 + i, {1})));
    const auto reported = [] {
        for (const auto& e : Log::Get().Entries())
            if (e.second.find("USB write failed") != std::string::npos) return true;
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!reported() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(reported());
}

// Device notification through the libudev backend: the adapter vanishes from the USB bus while
// frames flow, the removal and the arrival after a replug come through the udev monitor with
// the adapter's ids and serial number, and the adapter is opened again and carries frames.
TEST_F(RealLayers, UnplugAndReplugSeenThroughUdevThenReconnect) {
    static std::mutex changesMutex;
    static std::vector<std::pair<int32_t, DeviceChangeInfo>> changes;
    {
        std::lock_guard lock(changesMutex);
        changes.clear();
    }
    const auto seen = [](size_t n) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                std::lock_guard lock(changesMutex);
                if (changes.size() >= n || std::chrono::steady_clock::now() > end) return changes;
            }
            std::this_thread::sleep_for(5ms);
        }
    };
    FENTRA_DeviceNotificationStart([](int32_t change, DeviceChangeInfo info) {
        std::lock_guard lock(changesMutex);
        changes.emplace_back(change, info);
    });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (udev_standin::ReceivingMonitors() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(udev_standin::ReceivingMonitors(), 1);

    auto sim = Plug("FTHOT001");
    ASSERT_EQ(seen(1).size(), 1u);
    Select("FTHOT001");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    Peer peer(bus_, 250);
    FramesBothWays(peer, 0x200, 5);

    // Unplugged mid-run: frames sent now have nowhere to go.
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (uint32_t i = 0; sending; ++i) {
            FENTRA_SendCANMessage(Standard(0x300 + (i & 0xFF), {1}));
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(30ms);
    usb_.Unplug(*sim);
    std::this_thread::sleep_for(30ms);
    sending = false;
    sender.join();
    usb_.Plug(sim);
    const auto got = seen(3);
    FENTRA_DeviceNotificationStop();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, i == 1 ? 1 : 0) << "arrival, removal, arrival";
        EXPECT_EQ(got[i].second.VID, 0x0403);
        EXPECT_EQ(got[i].second.PID, 0x6001);
        EXPECT_STREQ(got[i].second.Serial, "FTHOT001");
    }
    EXPECT_EQ(udev_standin::ReceivingMonitors(), 0) << "the monitor is released when notification stops";

    // What a program does on the arrival: close, wait for the adapter, open again.
    FENTRA_Close();
    ASSERT_TRUE(FENTRA_WaitForConnection(10));
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    FramesBothWays(peer, 0x400, 5);
}

// The libudev backend reads only FTDI devices' add and remove events; the path text carries the
// ids and serial number as udev keeps them.
TEST(UdevOnStandin, EventsOtherThanFtdiAddAndRemoveAreSkipped) {
    const auto source = nuvaro::hotplug::MakeUdevSource();
    auto monitor = source->Register();
    ASSERT_TRUE(monitor);
    udev_standin::Announce(udev_standin::UsbDeviceEvent("add", 0x046D, 0xC52B, "OTHER"));
    udev_standin::Announce(udev_standin::UsbDeviceEvent("bind", 0x0403, 0x6001, "FTBIND"));
    auto block = udev_standin::UsbDeviceEvent("add", 0x0403, 0x6001, "FTIFACE");
    block.devtype = "usb_interface";  // filtered out by the monitor
    udev_standin::Announce(block);
    udev_standin::Announce(udev_standin::UsbDeviceEvent("remove", 0x0403, 0x6015, "FT9Z"));
    nuvaro::hotplug::DeviceEvent event{};
    std::string path;
    bool delivered = false;
    for (int i = 0; i < 10 && !delivered; ++i) delivered = monitor->Next(100, &event, &path);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(event, nuvaro::hotplug::DeviceEvent::kRemoval);
    EXPECT_EQ(path, nuvaro::hotplug::DevicePathText(0x0403, 0x6015, "FT9Z"));
    EXPECT_FALSE(monitor->Next(50, &event, &path));

    udev_standin::RefuseMonitors(true);
    EXPECT_FALSE(source->Register());
    udev_standin::RefuseMonitors(false);
}

}  // namespace
}  // namespace standin_test
