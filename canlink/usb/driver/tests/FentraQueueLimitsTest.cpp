// FENTRA queue limits: a send beyond the transmit queue's limit fails, frames beyond the receive
// queue's limit are dropped, counted and reported once per run, a clear also drops refused
// frames still on their way back, and a close releases a reader waiting without a time limit.
#include <future>

#include "FentraSimBench.h"
#include "nuvo_test_support/Eventually.h"
#include "usb/driver/FentraAdapter.h"

namespace fentra_test {
namespace {

using nuvo::test_support::Eventually;
using QueueLimits = SimBench;

TEST_F(QueueLimits, SendsBeyondTheTransmitLimitFail) {
    Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    FENTRA_SWSetTransmitCritical(true);  // nothing leaves the queue
    for (uint32_t i = 0; i < kFentraDefaultTransmitQueueLimit; ++i)
        ASSERT_TRUE(FENTRA_SendStandardMessage(0x10, 0, 0, nullptr)) << i;
    EXPECT_FALSE(FENTRA_SendStandardMessage(0x10, 0, 0, nullptr));
    EXPECT_EQ(FENTRA_GetTXBufferLength(), kFentraDefaultTransmitQueueLimit);

    FENTRA_ClearBuffers();
    FENTRA_SetQueueLimits(3, 0);
    const uint8_t image[13] = {0x00, 0x20, 0x00};
    EXPECT_TRUE(FENTRA_SendCANMessage(Standard(0x10, {})));
    EXPECT_TRUE(FENTRA_SendPriorityCANMessage(Standard(0x11, {})));
    EXPECT_TRUE(FENTRA_SendSJAMessage(image));
    EXPECT_FALSE(FENTRA_SendCANMessage(Standard(0x10, {})));
    EXPECT_FALSE(FENTRA_SendPriorityExtendedMessage29(0x1234, 0, 0, nullptr));
    EXPECT_FALSE(FENTRA_SendRegisterMessage(image));
    EXPECT_EQ(FENTRA_GetTXBufferLength(), 3u);
    FENTRA_SWSetTransmitCritical(false);
}

TEST_F(QueueLimits, ReceiveOverflowIsCountedAndReportedOncePerRun) {
    Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(500, true, &Log::Callback, 0));
    FENTRA_SetQueueLimits(0, 10);
    Peer peer(bus_, 500);
    const auto arrived = [](uint32_t n) {
        return Eventually([n] {
            UsbStatistics s{};
            FENTRA_GetStatistics(&s);
            return s.FramesReceived >= n;
        });
    };
    for (uint8_t i = 0; i < 25; ++i) peer.Send(Standard(0x20, {i}));
    ASSERT_TRUE(arrived(25));
    EXPECT_EQ(FENTRA_GetRXBufferLength(), 10u);
    EXPECT_EQ(FENTRA_GetReceiveOverflows(), 15u);
    const auto got = Receive(5);  // the oldest ten are kept, in order
    ASSERT_EQ(got.size(), 5u);
    for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].Data[0], i);
    for (uint8_t i = 0; i < 10; ++i) peer.Send(Standard(0x20, {i}));
    ASSERT_TRUE(arrived(35));
    EXPECT_EQ(FENTRA_GetReceiveOverflows(), 20u);
    EXPECT_EQ(Log::Get().Count(9, "WARNING: Receive Queue Full (frames dropped)"), 2u);
    EXPECT_FALSE(FENTRA_SimulateCANMessage(Standard(0x30, {}))) << "full again: 5 taken, 5 more came";
}

// Frames the adapter refuses after the caller cleared the transmit queue are not sent again.
TEST_F(QueueLimits, ClearBuffersAlsoDropsRefusalsStillOnTheirWay) {
    ManualBusAdapter rig("C", 3);  // refuses most of what the driver writes
    nuvarosim::VirtualCanBus& manual = rig.bus;
    auto& sim = rig.sim;
    backend_->Plug(sim);
    Select("C");
    ASSERT_TRUE(FENTRA_Open(1000, true, &Log::Callback, 0));
    Peer peer(manual, 1000);
    sim->HoldHostBytes(true);
    for (uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(FENTRA_SendStandardMessage(0x40, 0, 1, &i));
    ASSERT_TRUE(Eventually([&] { return sim->HeldFramePackets() == 10; }));
    FENTRA_ClearBuffers();
    sim->HoldHostBytes(false);  // three taken, seven refused
    ASSERT_TRUE(Eventually([&] { return sim->GetStats().framesRefused == 7; }));
    for (int i = 0; i < 50; ++i) {
        manual.AdvanceBy(1ms);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(peer.Frames().size(), 3u);
    EXPECT_EQ(sim->GetStats().framesAccepted, 3u);
}

TEST_F(QueueLimits, CloseReleasesAReaderWaitingWithoutLimit) {
    Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    auto waiter = std::async(std::launch::async, [] { return FENTRA_WaitForRxMessage(0xFFFFFFFF); });
    std::this_thread::sleep_for(50ms);  // most likely waiting by now; either way it must return
    FENTRA_Close();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
}

}  // namespace
}  // namespace fentra_test
