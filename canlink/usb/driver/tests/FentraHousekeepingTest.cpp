// FENTRA housekeeping end to end against the simulated adapter: device notification fed by the
// D2XX simulator's plug and unplug, link checks, HWSync slots on the bus, pause and resume with
// frames flowing, waiting for a device, port cycling and reconnecting, affinity, the serial number.
#include <atomic>

#include "FentraSimBench.h"
#include "usb/hotplug/ProcessAffinity.h"
#include "usb/driver/FentraAdapter.h"

namespace fentra_test {
namespace {

namespace hotplug = nuvaro::hotplug;

// What the notification callbacks saw (a DeviceChangeCallback has no context argument).
struct Change {
    int callback;
    int32_t change;
    DeviceChangeInfo info;
};
std::mutex gChangesMutex;
std::condition_variable gChangesArrived;
std::vector<Change> gChanges;

void Record(int callback, int32_t change, const DeviceChangeInfo& info) {
    {
        std::lock_guard lock(gChangesMutex);
        gChanges.push_back({callback, change, info});
    }
    gChangesArrived.notify_all();
}
void FirstCallback(int32_t change, DeviceChangeInfo info) { Record(1, change, info); }
void SecondCallback(int32_t change, DeviceChangeInfo info) { Record(2, change, info); }
void StoppingCallback(int32_t change, DeviceChangeInfo info) {
    Record(3, change, info);
    if (info.Serial[0] != '\0') FENTRA_DeviceNotificationStop();  // on the notification thread itself
}

std::vector<Change> WaitForChanges(size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(gChangesMutex);
    gChangesArrived.wait_for(lock, limit, [&] { return gChanges.size() >= n; });
    return gChanges;
}

void ClearChanges() {
    std::lock_guard lock(gChangesMutex);
    gChanges.clear();
}

class Housekeeping : public SimBench {
protected:
    Housekeeping() { ClearChanges(); }
    ~Housekeeping() override { FENTRA_DeviceNotificationStop(); }

    // Starts notification and waits until its monitor is registered (a probe text comes through).
    void StartNotification(DeviceChangeCallback callback) {
        FENTRA_DeviceNotificationStart(callback);
        for (int i = 0; i < 200 && gChanges.empty(); ++i) {
            backend_->InjectDevicePath(hotplug::DeviceEvent::kArrival, "PROBE");
            WaitForChanges(1, 20ms);
        }
        ASSERT_FALSE(WaitForChanges(1, 0ms).empty()) << "notification never registered";
        std::this_thread::sleep_for(50ms);  // the rest of the probes
        ClearChanges();
    }

    nuvarosim::ScopedNotificationSource notifications_{backend_};
};

TEST_F(Housekeeping, NotificationOfArrivalAndRemovalWithVendorProductAndSerial) {
    StartNotification(&FirstCallback);
    auto sim = Plug("A1B2C3");
    backend_->Unplug(*sim);
    backend_->InjectDevicePath(hotplug::DeviceEvent::kRemoval, "USB#VID_0403#NOPID#");
    const auto got = WaitForChanges(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].change, 0);
    EXPECT_EQ(got[0].info.PID, 0x6001);
    EXPECT_EQ(got[0].info.VID, 0x0403);
    EXPECT_STREQ(got[0].info.Serial, "A1B2C3");
    EXPECT_EQ(got[0].info.ClassGuid.Data1, 0x219D0508u);
    EXPECT_EQ(got[0].info.ClassGuid.Data4[7], 0x7E);
    EXPECT_EQ(got[1].change, 1);
    EXPECT_STREQ(got[1].info.Serial, "A1B2C3");
    EXPECT_EQ(got[2].info.PID, 0);
    EXPECT_STREQ(got[2].info.Serial, "");

    // Started twice: one thread with the second callback.
    ClearChanges();
    StartNotification(&SecondCallback);
    backend_->Plug(sim);
    const auto again = WaitForChanges(1);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(WaitForChanges(1).size(), 1u);
    EXPECT_EQ(again[0].callback, 2);

    // Stopped: nothing more; a second stop does nothing.
    FENTRA_DeviceNotificationStop();
    FENTRA_DeviceNotificationStop();
    ClearChanges();
    backend_->Unplug(*sim);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(WaitForChanges(1, 0ms).empty());
}

TEST_F(Housekeeping, NotificationStopFromItsCallbackAndARefusedRegistration) {
    StartNotification(&StoppingCallback);
    auto sim = Plug("S");
    ASSERT_EQ(WaitForChanges(1).size(), 1u);
    backend_->Unplug(*sim);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(WaitForChanges(1, 0ms).size(), 1u) << "the callback stopped the notification";

    // A registration the system refuses: the actual adapter's log says so, and stop returns.
    backend_->Plug(sim);
    Select("S");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    backend_->RefuseRegistrations(true);
    Log::Get().Clear();
    FENTRA_DeviceNotificationStart(&FirstCallback);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (Log::Get().Count(0, "Could not register for devicenotifications!") == 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Log::Get().Count(0, "Could not register for devicenotifications!"), 1u);
    const auto before = std::chrono::steady_clock::now();
    FENTRA_DeviceNotificationStop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST_F(Housekeeping, LinkChecksKeepFramesAndTheCallersFlag) {
    EXPECT_FALSE(FENTRA_CheckUSB());
    EXPECT_FALSE(FENTRA_CheckFENTRA());
    auto sim = Plug("A");
    FentraAdapter* record = Select("A");
    ASSERT_TRUE(FENTRA_Open(500, true, &Log::Callback, 0));
    Peer peer(bus_, 500);
    EXPECT_TRUE(FENTRA_CheckUSB());
    EXPECT_TRUE(FENTRA_CheckFENTRA());

    // Frames on the bus during the checks all arrive.
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (uint16_t i = 0; i < 40; ++i) {
            peer.Send(Standard(0x100 + i, {static_cast<uint8_t>(i)}));
            std::this_thread::sleep_for(1ms);
        }
        sending = false;
    });
    while (sending) EXPECT_TRUE(FENTRA_CheckUSB());
    sender.join();
    EXPECT_EQ(Receive(40).size(), 40u);

    // A flag the caller set stays set.
    EXPECT_TRUE(FENTRA_StopReceiving(1));
    EXPECT_TRUE(FENTRA_CheckUSB());
    EXPECT_TRUE(FENTRA_CheckFENTRA());
    EXPECT_EQ(record->stopReceiving.load(), 1);
    EXPECT_TRUE(FENTRA_StopReceiving(0));

    FENTRA_SimulateUSBError(4);
    EXPECT_FALSE(FENTRA_CheckUSB());
    FENTRA_SimulateUSBError(0);
    EXPECT_TRUE(FENTRA_CheckUSB());

    // Unplugged: the status fails.
    backend_->Unplug(*sim);
    EXPECT_FALSE(FENTRA_CheckUSB());
}

TEST_F(Housekeeping, HwSyncSlotsTransmitOnTheBus) {
    Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(500, true, &Log::Callback, 0));
    Peer peer(bus_, 500);
    CANMsg m = Extended(0x1ABCDEF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    m.DLC = 12;  // more than 8: clamped
    // Written and enabled at once: both reach the adapter.
    ASSERT_TRUE(FENTRA_HWSync_Write(1, m, 10));
    ASSERT_TRUE(FENTRA_HWSync_Enable(1));
    const auto got = peer.WaitFor(5, 5s);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0].Id11, m.Id11);
    EXPECT_EQ(got[0].Id18, m.Id18);
    EXPECT_EQ(got[0].DLC, 8);

    // A read skips the answers of the other slot requests still coming in.
    ASSERT_TRUE(FENTRA_HWSync_Write(2, Standard(0x7FF, {0xAB}, false), 300));
    ASSERT_TRUE(FENTRA_HWSync_SetPeriod(2, 20));
    CANMsg back{};
    uint16_t period = 0;
    ASSERT_TRUE(FENTRA_HWSync_Read(1, &back, &period));
    EXPECT_EQ(back.Extended, 1);
    EXPECT_EQ(back.Id11, m.Id11);
    EXPECT_EQ(back.Id18, m.Id18);
    EXPECT_EQ(back.DLC, 8);
    EXPECT_EQ(back.Data[7], 8);
    EXPECT_EQ(period, 10);
    ASSERT_TRUE(FENTRA_HWSync_Read(2, &back, &period));
    EXPECT_EQ(back.Extended, 0);
    EXPECT_EQ(back.Id11, 0x7FF);
    EXPECT_EQ(back.Id18, 0u);
    EXPECT_EQ(back.DLC, 1);
    EXPECT_EQ(period, 20);

    // Disabled: the slot falls silent; a one-off send still goes out.
    ASSERT_TRUE(FENTRA_HWSync_Disable(1));
    ASSERT_TRUE(FENTRA_HWSync_DisableAll());
    std::this_thread::sleep_for(100ms);
    const size_t settled = peer.Frames().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(peer.Frames().size(), settled);
    ASSERT_TRUE(FENTRA_HWSync_Send(2));
    EXPECT_EQ(peer.WaitFor(settled + 1).back().Id11, 0x7FF);
}

TEST_F(Housekeeping, PauseAndResumeWithFramesFlowing) {
    EXPECT_FALSE(FENTRA_Pause(true));  // no adapter
    auto sim = Plug("A");
    FentraAdapter* record = Select("A");
    EXPECT_FALSE(FENTRA_Pause(true));  // not open
    ASSERT_TRUE(FENTRA_Open(500, false, &Log::Callback, 0));
    EXPECT_FALSE(FENTRA_Pause(true));  // no service threads
    FENTRA_Close();
    ASSERT_TRUE(FENTRA_Open(500, true, &Log::Callback, 0));
    Peer peer(bus_, 500);

    EXPECT_TRUE(FENTRA_Pause(false));  // not paused: nothing to resume
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(FENTRA_Pause(true));
        EXPECT_TRUE(FENTRA_Pause(true));  // twice: still one pause
        EXPECT_TRUE(record->paused);
        EXPECT_TRUE(FENTRA_SendCANMessage(Standard(0x200, {static_cast<uint8_t>(round)})));
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(peer.Frames().empty() || round > 0) << "a paused adapter sends nothing";
        EXPECT_TRUE(FENTRA_Pause(false));
        // After resuming nothing is lost: frames both ways.
        for (uint8_t i = 0; i < 20; ++i) peer.Send(Standard(0x300, {i}));
        const auto got = Receive(20);
        ASSERT_EQ(got.size(), 20u);
        for (uint8_t i = 0; i < 20; ++i) EXPECT_EQ(got[i].Data[0], i);
        ASSERT_GE(peer.WaitFor(static_cast<size_t>(round + 1)).size(), static_cast<size_t>(round + 1));
    }
    EXPECT_EQ(sim->LinkMode(), 2);
    // Closing a paused adapter resumes it first and closes cleanly.
    EXPECT_TRUE(FENTRA_Pause(true));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(FENTRA_Close());
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("ERROR: 0\n", 0), 0u);
    EXPECT_FALSE(record->paused);
}

TEST_F(Housekeeping, WaitForConnectionCyclePortAndReconnectAfterReplug) {
    EXPECT_FALSE(FENTRA_WaitForConnection(3));  // no adapter
    Select("A");
    FENTRA_CloseErrorChannel();
    FentraAdapter* record = records_.back();
    record->log = &Log::Callback;
    EXPECT_FALSE(FENTRA_WaitForConnection(3));
    EXPECT_EQ(Log::Get().Entries(), (std::vector<std::pair<int, std::string>>{
                                        {0, "Waiting"}, {0, "Waiting"}, {0, "Waiting"}, {0, "Timeout"}}));
    EXPECT_FALSE(FENTRA_CyclePort()) << "not open";

    auto sim = Plug("A");
    EXPECT_TRUE(FENTRA_WaitForConnection(1));
    StartNotification(&FirstCallback);
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    Peer peer(bus_, 250);
    // On an open adapter: its own handle stays as it is.
    const auto handle = record->handle;
    FENTRA_WaitForConnection(1);
    EXPECT_EQ(record->handle, handle);
    peer.Send(Standard(0x1, {1}));
    ASSERT_EQ(Receive(1).size(), 1u);
    EXPECT_STREQ(FENTRA_GetUSBDeviceInfo(), "A");

    // The port cycles: the device comes back; close and open again.
    EXPECT_TRUE(FENTRA_CyclePort());
    FENTRA_Close();
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));

    // Unplugged and plugged in again: the notification sees both, then the adapter reconnects.
    backend_->Unplug(*sim);
    backend_->Plug(sim);
    const auto seen = WaitForChanges(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].change, 1);
    EXPECT_EQ(seen[1].change, 0);
    EXPECT_STREQ(seen[1].info.Serial, "A");
    FENTRA_Close();
    ASSERT_TRUE(FENTRA_WaitForConnection(10));
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    peer.Send(Standard(0x2, {2}));
    const auto got = Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Id11, 0x2);
    EXPECT_TRUE(FENTRA_SendCANMessage(Standard(0x3, {3})));
    EXPECT_EQ(peer.WaitFor(1).at(0).Id11, 0x3);
}

TEST_F(Housekeeping, AffinitySerialNumberAndSwitches) {
    EXPECT_FALSE(FENTRA_SetCPU(1));
    EXPECT_FALSE(FENTRA_SetSingleCPU());
    EXPECT_EQ(FENTRA_GetUSBDeviceInfo(), nullptr);
    Plug("SER1");
    Select("SER1");
    EXPECT_STREQ(FENTRA_GetUSBDeviceInfo(), "") << "not open";
    uint32_t mask = 0;
    ASSERT_TRUE(fentra::platform::GetProcessAffinity(&mask));
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    EXPECT_STREQ(FENTRA_GetUSBDeviceInfo(), "SER1");
    EXPECT_TRUE(FENTRA_SetSingleCPU());
    uint32_t single = 0;
    ASSERT_TRUE(fentra::platform::GetProcessAffinity(&single));
    EXPECT_EQ(single, 1u);
    EXPECT_FALSE(FENTRA_SetCPU(0)) << "no processor at all";
    EXPECT_TRUE(FENTRA_SetCPU(mask));
    // Load and priority switches change nothing the caller can see but must not disturb traffic.
    FENTRA_HighBusLoad();
    FENTRA_HighTransmit();
    FENTRA_LowTransmit();
    FENTRA_LowBusLoad();
    Peer peer(bus_, 250);
    EXPECT_TRUE(FENTRA_SendCANMessage(Standard(0x5, {5})));
    EXPECT_EQ(peer.WaitFor(1).size(), 1u);

    // A probe of the bus rate on an adapter that is open already does nothing to it.
    EXPECT_EQ(FENTRA_GetCANBusSpeed(&Log::Callback, 0, 0), CAN_SPEED_USER);
    EXPECT_TRUE(FENTRA_SendCANMessage(Standard(0x6, {6})));
    EXPECT_EQ(peer.WaitFor(2).size(), 2u);
    FENTRA_AutoRecconectEnable(1);
    EXPECT_EQ(records_.back()->autoReconnect.load(), 1);
}

}  // namespace
}  // namespace fentra_test
