// The GALDIR queues' bounds against the simulated adapter: close releases waiting readers, the
// transmit queue refuses frames beyond its limit, ClearBuffers empties both queues, a receive
// overflow is counted and reported, and frames that waited too long for a connection are dropped
// with a report instead of sent late.
#include "GaldirSimBench.h"

#include <future>

namespace galdir_test {
namespace {

using GaldirQueues = GaldirBench;
constexpr nuvarosim::SimGaldirConfig kQuickStatus{200ms, 0};
// The largest 32-bit value, used as the wait limit so a reader returns only on a frame or a close.
constexpr uint32_t kNoLimit = 0xFFFFFFFF;

TEST_F(GaldirQueues, CloseReleasesAWaitingReaderAndLaterWaitsReturnAtOnce) {
    Sim& sim = AddSim(kQuickStatus);
    Select(sim);
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    // The reader runs on its own thread; its 300 ms timeout shows the wait blocks while the
    // adapter is open and no frame comes.
    auto reader = std::async(std::launch::async, [] { return GALDIR_WaitForRxMessage(kNoLimit); });
    EXPECT_EQ(reader.wait_for(300ms), std::future_status::timeout) << "waits while open";
    ASSERT_TRUE(GALDIR_Close());
    const bool released = reader.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(released) << "close releases the reader";
    auto late = std::async(std::launch::async, [] { return GALDIR_WaitForRxMessage(kNoLimit); });
    const bool lateReturned = late.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(lateReturned) << "a wait on a closed adapter returns at once";
    // A future from std::async blocks in its destructor until its task ends, so a reader the close
    // did not free is ended by reopening and sending one frame.
    if (!released || !lateReturned) {
        // Free them with a frame, so the test can end.
        ASSERT_TRUE(Open(sim));
        peer.Send(Numbered(1));
    }
    // Both waits must end without a frame, so each returns false.
    EXPECT_FALSE(reader.get());
    EXPECT_FALSE(late.get());
}

TEST_F(GaldirQueues, TransmitQueueIsBoundedAndClearBuffersEmptiesBothQueues) {
    Sim& sim = AddSim(kQuickStatus);
    GaldirAdapter* r = Select(sim);
    EXPECT_EQ(r->transmitLimit.load(), kGaldirTransmitLimit);
    // Closed, so nothing drains the queue.
    for (uint32_t i = 0; i < kGaldirTransmitLimit; ++i) ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(i)));
    // The queue holds exactly kGaldirTransmitLimit frames; the next is refused, and
    // SendStandardMessage is refused by the same bound.
    EXPECT_FALSE(GALDIR_SendCANMessage(Numbered(0))) << "one beyond the limit";
    EXPECT_FALSE(GALDIR_SendStandardMessage(0x12, 0, 0, nullptr));
    EXPECT_EQ(GALDIR_GetTXBufferLength(), kGaldirTransmitLimit);
    GALDIR_ClearBuffers();
    EXPECT_EQ(GALDIR_GetTXBufferLength(), 0u) << "ClearBuffers empties the transmit queue";

    // The limit is read at run time, so lowering it to 5 admits frames 0 to 4 and refuses frame 5.
    r->transmitLimit = 5;
    for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(i)));
    EXPECT_FALSE(GALDIR_SendCANMessage(Numbered(5)));

    // Received frames go too; what is sent after the clear arrives.
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    // The five frames queued while closed go out once the connection is up.
    ASSERT_EQ(peer.WaitFor(5).size(), 5u);
    for (uint32_t i = 0; i < 3; ++i) peer.Send(Numbered(i));
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Polls every 5 ms for up to 10 s, since the frames reach the receive queue some time after
    // the peer sends them.
    while (GALDIR_GetRXBufferLength() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(GALDIR_GetRXBufferLength(), 3u);
    GALDIR_ClearBuffers();
    EXPECT_EQ(GALDIR_GetRXBufferLength(), 0u);
    CANMsg m{};
    EXPECT_FALSE(GALDIR_GetCANMessage(&m));
    peer.Send(Numbered(7));
    // Frame 7 being the only one received shows the cleared frames 0 to 2 are gone and the queue
    // still works.
    const auto got = Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(NumberOf(got[0]), 7u);
}

TEST_F(GaldirQueues, ReceiveOverflowIsCountedReportedAndKeepsTheQueueInOrder) {
    Sim& sim = AddSim(kQuickStatus);
    GaldirAdapter* r = Select(sim);
    EXPECT_EQ(r->receiveLimit.load(), kGaldirReceiveLimit);
    // With the limit at 50, the 80 frames sent keep the first 50 and lose 80 - 50 = 30.
    r->receiveLimit = 50;
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    constexpr uint32_t kSent = 80;
    for (uint32_t i = 0; i < kSent; ++i) peer.Send(Numbered(i));
    ASSERT_TRUE(Log::Get().WaitFor("GALDIR receive queue full: frames lost", 1, 10s));
    // The simulator must have passed all 80 frames to the host before the count is checked, and
    // the count is then polled because the host takes them in after that.
    ASSERT_TRUE(sim.WaitUntil([](const SimStats& s) { return s.framesToHost >= kSent; }, 10s));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (r->receiveOverflows.load() < kSent - 50 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(r->receiveOverflows.load(), kSent - 50);
    EXPECT_EQ(GALDIR_GetRXBufferLength(), 50u);
    const auto kept = Receive(50);
    ASSERT_EQ(kept.size(), 50u);
    for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(NumberOf(kept[i]), i) << "the first ones, in order";

    // Room again: the next frame is queued and the overflow's total reported.
    peer.Send(Numbered(100));
    const auto next = Receive(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(NumberOf(next[0]), 100u);
    EXPECT_TRUE(Log::Get().WaitFor("GALDIR receive queue overflow: 30 frames lost", 1, 10s));
    // One "full" entry when the queue first overflows and one total once room returns, with code 0
    // in every entry.
    EXPECT_EQ(Log::Get().Count("GALDIR receive queue full: frames lost"), 1u) << "once per overflow";
    EXPECT_TRUE(Log::Get().AllCodesZero());
}

TEST_F(GaldirQueues, FramesThatWaitedTooLongForTheAdapterAreDroppedWithAReport) {
    Sim& sim = AddSim(kQuickStatus);
    GaldirAdapter* r = Select(sim);
    EXPECT_EQ(r->transmitMaxAgeMs.load(), kGaldirTransmitMaxAgeMs);
    Peer peer(bus_, 500);
    // A refusing simulator keeps the driver from connecting, so the 20 frames stay queued until
    // they pass kGaldirTransmitMaxAgeMs.
    sim.SetRefusing(true);
    ASSERT_TRUE(Open(sim));
    constexpr uint32_t kStale = 20;
    for (uint32_t i = 0; i < kStale; ++i) ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(i)));
    const std::string report = "GALDIR transmit queue: 20 frames older than " +
                               std::to_string(kGaldirTransmitMaxAgeMs) + " ms dropped";
    // The wait allows the full age limit plus 10 s for the report to appear.
    ASSERT_TRUE(Log::Get().WaitFor(report, 1, std::chrono::milliseconds(kGaldirTransmitMaxAgeMs) + 10s));
    EXPECT_EQ(GALDIR_GetTXBufferLength(), 0u);
    EXPECT_EQ(r->transmitExpired.load(), kStale);

    // Back again: only what was handed over since goes out.
    ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(500)));
    sim.SetRefusing(false);
    const auto atPeer = peer.WaitFor(1, 15s);
    ASSERT_EQ(atPeer.size(), 1u);
    EXPECT_EQ(NumberOf(atPeer[0]), 500u);
    // The extra 300 ms gives any stale frame time to arrive after frame 500.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(peer.Frames().size(), 1u) << "no stale frame follows";
}

}  // namespace
}  // namespace galdir_test
