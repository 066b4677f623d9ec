// FENTRA transmit flow control and the open, through the driver's interface and the simulated
// adapter: bursts that arrive complete and in order whatever the adapter's buffer, refused frames
// sent again in their order, and frames on the bus right after the open returns.
#include <algorithm>

#include "FentraSimBench.h"
#include "nuvo_test_support/Eventually.h"

namespace fentra_test {
namespace {

CANMsg Numbered(uint32_t seq) {
    return Standard(0x123,
                    {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0x55, 0xAA, 0, 0xFF, 1, 2});
}

uint32_t SeqOf(const CANMsg& m) { return static_cast<uint32_t>(m.Data[0] << 8 | m.Data[1]); }

using Flow = SimBench;

// Sends `count` numbered frames at once and checks that they reach the bus node whole and in order.
void BurstArrivesInOrder(nuvarosim::VirtualCanBus& bus, uint32_t kbit, uint32_t count) {
    Peer peer(bus, kbit);
    for (uint32_t i = 0; i < count; ++i) ASSERT_TRUE(FENTRA_SendCANMessage(Numbered(i)));
    const auto got = peer.WaitFor(count, 60s);
    ASSERT_EQ(got.size(), count);
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(SeqOf(got[i]), i) << "position " << i;
}

TEST_F(Flow, BurstArrivesCompleteAndInOrderWhateverTheAdapterHolds) {
    struct Case {
        size_t bufferFrames;
        uint32_t kbit;
        uint32_t frames;
    };
    // At 1 Mbit/s a 20-frame adapter leaves room for less than a millisecond of lateness of the
    // simulated bus's thread; on a loaded machine that is not sure, so it runs at 125 kbit/s.
    const Case cases[] = {{20, 125, 400}, {32, 1000, 2000}, {256, 1000, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bufferFrames << " frames at " << c.kbit << " kbit/s");
        nuvarosim::SimFentraConfig config;
        config.transmitBufferFrames = c.bufferFrames;
        std::string serial = testing::PrintToString(c.bufferFrames);
        serial += "x";
        serial += testing::PrintToString(c.kbit);
        Plug(serial, config);
        Select(serial);
        ASSERT_TRUE(FENTRA_Open(static_cast<int32_t>(c.kbit), true, &Log::Callback, 0));
        BurstArrivesInOrder(bus_, c.kbit, c.frames);
        FENTRA_Close();
        adapters_.back()->DetachFromBus();
    }
}

// True once every frame the driver has taken for a write has reached the adapter and every
// refusal is back in the driver's queue: nothing is on its way in either direction.
bool NothingInFlight(const nuvarosim::SimFentraAdapter& sim) {
    UsbStatistics s{};
    FENTRA_GetStatistics(&s);  // the driver first: the adapter's counts only catch up with it
    const auto a = sim.GetStats();
    return s.FramesSent == a.framesAccepted + a.framesRefused && s.TxRequeues == a.framesRefused;
}

// On a bus that stands still the adapter takes three frames and refuses the rest of each write;
// the refused frames go out again in their order, ahead of the frames behind them, also when
// they are refused again while later refusals wait. The bus moves only while the driver holds
// its frames back and no frame or refusal is under way, so room never opens up while a refused
// frame is still on its way back and a later one is being written.
TEST_F(Flow, RefusedFramesGoOutAgainInTheirOrder) {
    nuvarosim::VirtualCanBus manual(nuvarosim::VirtualCanBus::Clock::kManual);
    nuvarosim::SimFentraConfig config;
    config.serial = "R";
    config.transmitBufferFrames = 3;
    auto sim = std::make_shared<nuvarosim::SimFentraAdapter>(config);
    sim->AttachTo(manual);
    // Closed and off the bus before the bus goes, also when an assertion ends the test early.
    struct CloseFirst {
        nuvarosim::SimFentraAdapter& sim;
        ~CloseFirst() {
            FENTRA_Close();
            sim.DetachFromBus();
        }
    } closeFirst{*sim};
    backend_->Plug(sim);
    Select("R");
    ASSERT_TRUE(FENTRA_Open(1000, true, &Log::Callback, 0));
    Peer peer(manual, 1000);
    constexpr uint32_t kFrames = 30;
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(FENTRA_SendCANMessage(Numbered(i)));
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (peer.Frames().size() < kFrames && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(30ms);  // the driver writes and is refused
        FENTRA_SWSetTransmitCritical(true);
        ASSERT_TRUE(nuvo::test_support::Eventually([&] { return NothingInFlight(*sim); }, 10s));
        manual.AdvanceBy(5ms);  // the adapter's three frames leave
        FENTRA_SWSetTransmitCritical(false);
    }
    const auto got = peer.Frames();
    ASSERT_EQ(got.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(SeqOf(got[i]), i) << "position " << i;
    EXPECT_GT(sim->GetStats().framesRefused, kFrames);
}

// The open returns once the adapter forwards frames: one sent on the bus at once is received.
TEST_F(Flow, FrameRightAfterTheOpenIsReceived) {
    for (const uint32_t kbit : {1000u, 250u}) {
        SCOPED_TRACE(kbit);
        std::string serial = "O";
        serial += testing::PrintToString(kbit);
        Plug(serial);
        Select(serial);
        Peer peer(bus_, kbit);
        ASSERT_TRUE(FENTRA_Open(static_cast<int32_t>(kbit), true, &Log::Callback, 0));
        peer.Send(Numbered(7));
        const auto got = Receive(1, 5s);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(SeqOf(got[0]), 7u);
        FENTRA_Close();
        adapters_.back()->DetachFromBus();
    }
}

}  // namespace
}  // namespace fentra_test
