// What the FENTRA driver reports and counts, end to end against the simulated adapter: open
// failures, the close report, request time-outs, transmit reports, bus-off and error status,
// link resynchronisation and an adapter unplugged mid-traffic.
#include <algorithm>
#include <atomic>

#include "FentraSimBench.h"
#include "nuvarolink/UserTiming.h"

namespace fentra_test {
namespace {

using Reports = SimBench;

TEST_F(Reports, OpenWithoutDeviceOrWithUnknownSerial) {
    Select("ANY");
    EXPECT_FALSE(FENTRA_Open(250, true, &Log::Callback, 0));
    EXPECT_EQ(Log::Get().Entries(),
              (std::vector<std::pair<int, std::string>>{{0, "Error: FT_CreateDeviceInfoList numDevs ==0"}}));
    EXPECT_FALSE(FENTRA_Close());

    Plug("A");
    Log::Get().Clear();
    Select("NOPE");
    EXPECT_FALSE(FENTRA_Open(250, true, &Log::Callback, 0));
    EXPECT_EQ(Log::Get().Entries(), (std::vector<std::pair<int, std::string>>{
                                        {255, "FT_Open: FT_DEVICE_NOT_FOUND"}, {0, "Error: FT_Open"}}));

    // An open mode that names no way of finding a device fails the same way.
    Log::Get().Clear();
    records_.push_back(FENTRA_SelectActualAdapter(FENTRA_PrepareAdapterEx(7, "A")));
    EXPECT_FALSE(FENTRA_Open(250, true, &Log::Callback, 0));
    EXPECT_EQ(Log::Get().Count(0, "Error: FT_Open"), 1u);

    // By device number the first device opens.
    records_.push_back(FENTRA_SelectActualAdapter(FENTRA_PrepareAdapterEx(0, "0")));
    EXPECT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    EXPECT_FALSE(FENTRA_Open(250, true, &Log::Callback, 0)) << "already open";
}

TEST_F(Reports, OpenWithoutThreadsTimesOutFiveRequests) {
    auto sim = Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, false, &Log::Callback, 0));
    EXPECT_EQ(sim->BitTimeNs(), 0u);  // no controller set-up without the threads
    testing::internal::CaptureStdout();
    EXPECT_TRUE(FENTRA_Close());
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report, "ERROR: 5\nOK:\t0\n\nREAD  ERROR: 0\nWRITE ERROR: 0\n");
    EXPECT_FALSE(FENTRA_Close());
}

TEST_F(Reports, RequestTimeOutIsCountedAndTheCloseReportShowsIt) {
    Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    UsbStatistics before{};
    FENTRA_GetStatistics(&before);
    EXPECT_EQ(before.Timeouts, 0u);
    EXPECT_GT(before.Answers, 20u);  // the set-up's register accesses

    FENTRA_SetTimeout(50);
    // The adapter answers a register write with type 0x12, never with the 0x14 this one waits for.
    const auto start = std::chrono::steady_clock::now();
    uint8_t value = 0;
    EXPECT_FALSE(FENTRA_WriteReadReg(16, 0x5A, &value));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    uint8_t read = 0;
    EXPECT_TRUE(FENTRA_ReadReg(16, &read));
    EXPECT_EQ(read, 0x5A);  // the timed-out request was still sent
    int32_t mode = -1;
    EXPECT_TRUE(FENTRA_GetMode(&mode));
    EXPECT_EQ(mode, 2);
    char version[13] = {};
    EXPECT_TRUE(FENTRA_GetFirmwareVersion(version));
    EXPECT_STREQ(version, "FENTRA V212 ");

    UsbStatistics after{};
    FENTRA_GetStatistics(&after);
    EXPECT_EQ(after.Timeouts, 1u);
    testing::internal::CaptureStdout();
    FENTRA_Close();
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.rfind("ERROR: 1\nOK:\t", 0), 0u) << report;
}

TEST_F(Reports, BusOffAndErrorStatusWithDecodedErrorCode) {
    auto sim = Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    Log::Get().Clear();
    sim->InjectBusOff(0x00, 0xD9, 0x00, 0xF8, 0xC3);
    sim->InjectErrorStatus(0x01, 0x30, 0x21, 0x85, 0x44);
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (Log::Get().Entries().size() < 4 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Log::Get().Entries(),
              (std::vector<std::pair<int, std::string>>{
                  {255, "WARNING: Bus Off: STAT: C3 TEC:F8 REX:0 CAPT: D9 ARBIT 0"},
                  {255, "ECC: TX, Other type of error, ACK slot"},
                  {255, "WARNING: Error Status: STAT: 44 TEC:85 REX:21 CAPT: 30 ARBIT 1"},
                  {255, "ECC: RX, Bit error, "},
              }));
    UsbStatistics s{};
    FENTRA_GetStatistics(&s);
    EXPECT_EQ(s.TEC, 0x85);
    EXPECT_EQ(s.REC, 0x21);
}

TEST_F(Reports, FullAdapterBufferFramesAreQueuedAgainAndAllArrive) {
    nuvarosim::SimFentraConfig small;
    small.transmitBufferFrames = 4;
    auto sim = Plug("A", small);
    Select("A");
    ASSERT_TRUE(FENTRA_Open(125, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    Peer peer(bus_, 125);
    Log::Get().Clear();
    constexpr int kFrames = 120;
    for (int i = 0; i < kFrames; ++i) {
        const uint8_t data[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        ASSERT_TRUE(FENTRA_SendStandardMessage(0x300, 0, 2, data));
    }
    const auto got = peer.WaitFor(kFrames, 20s);
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    // Every frame arrives once. Refused frames go back to the front of the queue, but frames
    // written after them may be taken first while the refusal is on its way back.
    std::vector<int> order;
    for (const auto& m : got) order.push_back(m.Data[0] << 8 | m.Data[1]);
    std::sort(order.begin(), order.end());
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    UsbStatistics s{};
    FENTRA_GetStatistics(&s);
    EXPECT_GT(s.TxRequeues, 0u);
    EXPECT_GE(Log::Get().Count(1, "WARNING: Transmit Error (buffer full)"), 1u);
    EXPECT_GE(FENTRA_GetTransmitErrors(), 1);
    FENTRA_ClearTransmitErrors();
    EXPECT_EQ(FENTRA_GetTransmitErrors(), 0);
}

TEST_F(Reports, FramingErrorsResynchroniseTheLink) {
    auto sim = Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    Peer peer(bus_, 250);
    // Four stray bytes are four framing errors: the count that calls for a resynchronisation.
    sim->InjectToHost(std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33});
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (FENTRA_GetLost() < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(FENTRA_GetLost(), 4u);
    // After the resynchronisation the link runs again: frames flow both ways.
    ASSERT_TRUE(Running(*sim));
    peer.Send(Standard(0x42, {1}));
    const auto got = Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Id11, 0x42);
    EXPECT_TRUE(FENTRA_SendStandardMessage(0x43, 0, 0, nullptr));
    EXPECT_EQ(peer.WaitFor(1).size(), 1u);
}

TEST_F(Reports, UnpluggedWhileFramesFlowClosesCleanly) {
    auto sim = Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(500, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    Peer peer(bus_, 500);
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
        while (!stop) {
            peer.Send(Standard(0x1, {1, 2, 3}));
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 200; ++i) {
        FENTRA_SendStandardMessage(0x2, 0, 1, std::vector<uint8_t>{1}.data());
        CANMsg m{};
        FENTRA_GetCANMessage(&m);
        if (i == 50) backend_->Unplug(*sim);
        std::this_thread::sleep_for(1ms);
    }
    stop = true;
    traffic.join();
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(FENTRA_Close());
    testing::internal::GetCapturedStdout();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(backend_->OpenHandles(*sim), 0);
}

}  // namespace
}  // namespace fentra_test

namespace fentra_test {
namespace {

std::atomic<int> gBlockedCalls{0};

// A log callback that hangs on the bus-off report, far beyond the close's wait for its thread.
void HangingLog(int32_t, const char* text) {
    if (std::string(text).rfind("WARNING: Bus Off", 0) != 0) return;
    ++gBlockedCalls;
    std::this_thread::sleep_for(30s);
}

TEST_F(Reports, CloseEndsAServiceThreadStuckInACallback) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow a thread ended by cancellation";
#endif
    auto sim = Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &HangingLog, 0));
    sim->InjectBusOff(0, 0xD9, 0, 0xF8, 0xC3);
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (gBlockedCalls == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(gBlockedCalls, 1);

    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(FENTRA_Close());
    const std::string out = testing::internal::GetCapturedStdout();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 4s);   // the receive thread got its full wait
    EXPECT_LT(took, 15s);  // and was then ended, not waited for
    EXPECT_NE(out.find("CThread::Terminate(), thread not responding, terminating"), std::string::npos);
    EXPECT_EQ(backend_->OpenHandles(*sim), 0);

    // The record is usable again: its locks were not left held by the ended thread.
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    Peer peer(bus_, 250);
    peer.Send(Standard(0x9, {}));
    EXPECT_EQ(Receive(1).size(), 1u);
}

}  // namespace
}  // namespace fentra_test

namespace fentra_test {
namespace {

TEST_F(Reports, WaitOnARecordAndTheExtendedClose) {
    auto sim = Plug("A");
    FentraAdapter* record = Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    Peer peer(bus_, 250);

    // The record-based wait leaves no actual adapter behind.
    EXPECT_FALSE(FENTRA_WaitForRxMessage2(30, record));
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        peer.Send(Standard(0x5, {}));
    });
    EXPECT_TRUE(FENTRA_WaitForRxMessage2(5000, record));
    later.join();
    CANMsg m{};
    EXPECT_FALSE(FENTRA_GetCANMessage(&m)) << "no actual adapter after the wait";
    FENTRA_SelectActualAdapter(record);
    EXPECT_TRUE(FENTRA_GetCANMessage(&m));
    EXPECT_FALSE(FENTRA_WaitForRxMessage2(10, nullptr));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(FENTRA_CloseExt());
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.rfind("ERROR: 0\nOK:\t", 0), 0u) << report;
    EXPECT_EQ(backend_->OpenHandles(*sim), 0);
    EXPECT_TRUE(FENTRA_CloseExt()) << "a closed record still answers true";
    EXPECT_FALSE(FENTRA_Close());
    // The port was cycled; the adapter enumerates again and opens.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
}

}  // namespace
}  // namespace fentra_test
