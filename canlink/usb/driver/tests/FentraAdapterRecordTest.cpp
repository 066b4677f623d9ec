// FENTRA adapter reports, white-box: what the adapter record holds and how the service threads
// treat it (counters asked for and answered later, receiving stopped, transmit limits, automatic
// reconnection, and the timing limits and registers a firmware version sets up).
#include <algorithm>
#include <atomic>

#include "FentraSimBench.h"
#include "nuvarolink/UserTiming.h"
#include "usb/driver/FentraAdapter.h"

namespace fentra_test {
namespace {

using Reports = SimBench;
using Configuration = SimBench;

TEST_F(Reports, AdapterCountersArriveLater) {
    auto sim = Plug("A");
    FentraAdapter* record = Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    sim->SetErrorCounters(0x12, 0x34);
    sim->SetRst(0x56);
    // Asks and returns the last value; the answer comes later. Holding the receive thread's
    // cycle lock keeps the answer from being read meanwhile.
    record->receiveCycleLock->Lock();
    EXPECT_EQ(FENTRA_GetTEC(), 0);
    record->receiveCycleLock->Unlock();
    FENTRA_GetREC();
    FENTRA_GetRST();
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (FENTRA_GetRST() != 0x56 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(FENTRA_GetTEC(), 0x12);
    EXPECT_EQ(FENTRA_GetREC(), 0x34);
    EXPECT_EQ(FENTRA_GetRST(), 0x56u);

    // Adapter reports: two byte values, then the 16-bit value (low byte first).
    sim->InjectToHost(
        std::vector<uint8_t>{0x0F, 0x20, 0x03, 0x80, 0x11, 0x22, 0x0F, 0x20, 0x03, 0x09, 0x34, 0x12});
    UsbStatistics s{};
    const auto until = std::chrono::steady_clock::now() + 3s;
    do {
        std::this_thread::sleep_for(5ms);
        FENTRA_GetStatistics(&s);
    } while (s.ReportWord != 0x1234 && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(s.ReportValue1, 0x11);
    EXPECT_EQ(s.ReportValue2, 0x22);
    EXPECT_EQ(s.ReportWord, 0x1234u);
}

TEST_F(Reports, FramesArrivingWhileReceivingIsStoppedAreDropped) {
    auto sim = Plug("A");
    FentraAdapter* record = Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    Peer peer(bus_, 250);
    record->stopReceiving = 1;
    peer.Send(Standard(0x1, {}));
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (sim->GetStats().framesToHost == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(50ms);  // the receive thread has read and dropped it
    record->stopReceiving = 0;
    EXPECT_EQ(FENTRA_GetRXBufferLength(), 0u);
    peer.Send(Standard(0x2, {}));
    const auto got = Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Id11, 0x2);
}

TEST_F(Reports, TransmitCriticalAndReadyMessagesFollowTheAdapter) {
    auto sim = Plug("A");
    FentraAdapter* record = Select("A");
    ASSERT_TRUE(FENTRA_Open(20, true, &Log::Callback, 0));  // critical limit 4, ready limit 2
    ASSERT_TRUE(Running(*sim));
    // The driver keeps fewer frames in the adapter than the critical limit it set; lower limits
    // sent afterwards make the adapter report.
    ASSERT_TRUE(FENTRA_CmdCriticalTransmitLimit(2));
    ASSERT_TRUE(FENTRA_CmdReadyTransmitLimit(1));
    const auto limitsSet = std::chrono::steady_clock::now() + 5s;
    while ((sim->CriticalLimit() != 2 || sim->ReadyLimit() != 1) &&
           std::chrono::steady_clock::now() < limitsSet)
        std::this_thread::sleep_for(1ms);
    Peer peer(bus_, 20);
    Log::Get().Clear();
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(FENTRA_SendStandardMessage(0x10, 0, 0, nullptr));
    ASSERT_EQ(peer.WaitFor(12, 20s).size(), 12u);
    std::this_thread::sleep_for(100ms);
    EXPECT_GE(Log::Get().Count(2, "WARNING: Transmit Critical"), 1u);
    EXPECT_GE(Log::Get().Count(3, "WARNING: Transmit Ready"), 1u);
    // Messages go out only while the threads run and the adapter receives.
    Log::Get().Clear();
    record->stopReceiving = 1;
    FENTRA_ErrorTable(2);
    EXPECT_TRUE(Log::Get().Entries().empty());
    record->stopReceiving = 0;
    FENTRA_ErrorTable(2);
    EXPECT_EQ(Log::Get().Count(2, "WARNING: Transmit Critical"), 1u);
}

TEST_F(Reports, AutoReconnectDropsALargeBacklogOnce) {
    auto sim = Plug("A");
    FentraAdapter* record = Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    Log::Get().Clear();
    FENTRA_SWSetTransmitCritical(true);
    for (int i = 0; i < 2000; ++i) FENTRA_SendStandardMessage(0x10, 0, 0, nullptr);
    EXPECT_EQ(FENTRA_GetTXBufferLength(), 2000u);
    record->autoReconnect = 1;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (FENTRA_GetTXBufferLength() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(FENTRA_GetTXBufferLength(), 0u);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(Log::Get().Entries(),
              (std::vector<std::pair<int, std::string>>{{6, "WARNING: Auto-Reconnect"}}));
    EXPECT_EQ(sim->GetStats().framesAccepted, 0u);
}

TEST_F(Configuration, TimingLimitsAndRegisters) {
    nuvarosim::SimFentraConfig v3;
    v3.firmware = "FENTRA V312 ";
    auto sim = Plug("A", v3);
    FentraAdapter* record = Select("A");
    ASSERT_TRUE(FENTRA_Open(500, true, &Log::Callback, 0));
    EXPECT_EQ(record->firmwareMajor, 3);
    EXPECT_EQ(record->firmwareMinor, 12);
    EXPECT_EQ(record->batchLimit, 52u);  // 26, doubled for firmware 3
    FENTRA_Close();

    // Code 0 takes the user timing record.
    UsrCANSpeedPrepare(2, 1, 0, 13, 2, 0);
    ASSERT_TRUE(FENTRA_Open(CAN_SPEED_USER, true, &Log::Callback, 0));
    EXPECT_EQ(sim->Register(6), 0x01);
    EXPECT_EQ(sim->Register(7), 0x1C);
    EXPECT_EQ(record->criticalLimit, 15u);
    EXPECT_EQ(record->readyLimit, 8u);
    EXPECT_EQ(record->batchLimit, 72u);

    EXPECT_TRUE(FENTRA_CmdCriticalTransmitLimit(40));
    EXPECT_TRUE(FENTRA_CmdReadyTransmitLimit(3));
    EXPECT_TRUE(FENTRA_SetMode(3));
    EXPECT_FALSE(FENTRA_SetMode(4));  // no control packet for it
    const auto end = std::chrono::steady_clock::now() + 2s;
    while ((sim->CriticalLimit() != 18 || sim->ReadyLimit() != 3 || sim->LinkMode() != 3) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(sim->CriticalLimit(), 18);
    EXPECT_EQ(sim->ReadyLimit(), 3);
    EXPECT_EQ(sim->LinkMode(), 3);

    EXPECT_TRUE(FENTRA_WriteReg(16, 0xA5));
    EXPECT_TRUE(FENTRA_BitModReg(16, 0x0F, 0x03));
    uint8_t back = 0;
    EXPECT_TRUE(FENTRA_BitModReadReg(16, 0xF0, 0x70, &back));
    EXPECT_EQ(back, 0x73);
    EXPECT_TRUE(FENTRA_WriteInstruction(0x1234, 0xABCD));
    EXPECT_EQ(sim->LastInstruction(), (std::pair<uint16_t, uint16_t>{0x1234, 0xABCD}));
    EXPECT_TRUE(FENTRA_HandOperatingMode());
    EXPECT_EQ(sim->Register(0) & 0x01, 0);
    FENTRA_HandResetMode();
    EXPECT_EQ(sim->Register(0) & 0x01, 0x01);
    EXPECT_EQ(sim->BitTimeNs(), 0u);  // off the bus in reset mode

    // The controller takes bus timing only in reset mode.
    FENTRA_BaudRate_Osc20(250);
    EXPECT_EQ(sim->Register(6), 0x43);
    EXPECT_EQ(sim->Register(7), 0x43);
    EXPECT_EQ(record->criticalLimit, 14u);
    EXPECT_EQ(record->batchLimit, 72u);  // the 20 MHz table leaves it
}

}  // namespace
}  // namespace fentra_test
