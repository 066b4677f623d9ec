// FENTRA transmit flow control and the open: frame lengths on the wire, the in-flight estimate,
// bursts that arrive complete and in order whatever the adapter's buffer, refused frames sent
// again in their order, and frames on the bus right after the open returns.
#include <algorithm>
#include <random>

#include "FentraSimBench.h"
#include "core/Sja1000Registers.h"
#include "usb/UsbLinkPacket.h"
#include "usb/driver/FentraTransmitWindow.h"

namespace fentra_test {
namespace {

namespace link = nuvaro::usblink;
using Clock = fentra::TransmitWindow::Clock;

CANMsg Numbered(uint32_t seq) {
    return Standard(0x123, {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0x55, 0xAA, 0, 0xFF, 1, 2});
}

uint32_t SeqOf(const CANMsg& m) { return static_cast<uint32_t>(m.Data[0] << 8 | m.Data[1]); }

TEST(FentraTransmitWindow, FrameLengthOnTheWireMatchesTheBus) {
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const bool extended = (i & 1) != 0;
        CANMsg m = extended ? Extended(rng() & 0x1FFFFFFF, {}) : Standard(static_cast<uint16_t>(rng() & 0x7FF), {});
        m.RTR = (i % 7) == 0;
        m.DLC = static_cast<uint8_t>(rng() % 9);
        // Runs of equal bits (0x00, 0xFF) need the most stuff bits.
        for (auto& d : m.Data) d = (i % 3 == 0) ? static_cast<uint8_t>(rng() & 1 ? 0xFF : 0x00) : static_cast<uint8_t>(rng());
        link::LinkFrame f;
        f.extended = extended;
        f.remote = m.RTR != 0;
        f.dlc = m.DLC;
        f.id11 = m.Id11;
        f.id18 = m.Id18;
        std::copy_n(m.Data, 8, f.data.begin());
        uint8_t body[13] = {};
        link::EncodeFrameBody(f, body);
        ASSERT_EQ(fentra::BodyWireBits(body), nuvarosim::CanFrameBits(m)) << "frame " << i;
    }
}

TEST(FentraTransmitWindow, EstimateFollowsTheWireAndTheReports) {
    using std::chrono::microseconds;
    EXPECT_EQ(fentra::WindowFrames(15), 14u);
    EXPECT_EQ(fentra::WindowFrames(2), 1u);
    EXPECT_EQ(fentra::WindowFrames(0), 1u);  // no limit sent: one frame at a time
    EXPECT_EQ(nuvarolink::sja1000::BitTimeNs(0x00, 0x14, 16000000), 1000u);   // 1 Mbit/s
    EXPECT_EQ(nuvarolink::sja1000::BitTimeNs(0x03, 0x1C, 16000000), 8000u);   // 125 kbit/s

    fentra::TransmitWindow w;
    const auto t0 = Clock::now();
    EXPECT_EQ(w.Room(4, t0), 4u);
    for (int i = 0; i < 3; ++i) w.Written(microseconds(100), t0);  // leave at +100, +200, +300
    EXPECT_EQ(w.Room(4, t0), 1u);
    EXPECT_EQ(w.UntilRoom(4, 1, t0), Clock::duration::zero());
    EXPECT_EQ(w.UntilRoom(4, 3, t0), microseconds(200));  // two must leave first
    EXPECT_EQ(w.InFlight(t0 + microseconds(150)), 2u);
    // A frame written later queues behind the others.
    w.Written(microseconds(100), t0 + microseconds(150));
    EXPECT_EQ(w.InFlight(t0 + microseconds(350)), 1u);
    EXPECT_EQ(w.InFlight(t0 + microseconds(400)), 0u);

    // A ready report of 2 when none are believed in flight: two leave one after the other.
    const auto t1 = t0 + microseconds(1000);
    w.Holds(2, microseconds(50), t1);
    EXPECT_EQ(w.InFlight(t1), 2u);
    EXPECT_EQ(w.InFlight(t1 + microseconds(60)), 1u);
    // More believed than reported: the oldest are gone.
    for (int i = 0; i < 5; ++i) w.Written(microseconds(100), t1);
    w.Holds(3, microseconds(50), t1);
    EXPECT_EQ(w.InFlight(t1), 3u);
}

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

// On a bus that stands still the adapter takes three frames and refuses the rest of each write;
// the refused frames go out again in their order, ahead of the frames behind them, also when
// they are refused again while later refusals wait. The bus moves only while the driver holds
// its frames back, so no frame leaves in the middle of a write.
TEST_F(Flow, RefusedFramesGoOutAgainInTheirOrder) {
    nuvarosim::VirtualCanBus manual(nuvarosim::VirtualCanBus::Clock::kManual);
    nuvarosim::SimFentraConfig config;
    config.serial = "R";
    config.transmitBufferFrames = 3;
    auto sim = std::make_shared<nuvarosim::SimFentraAdapter>(config);
    sim->AttachTo(manual);
    backend_->Plug(sim);
    Select("R");
    ASSERT_TRUE(FENTRA_Open(1000, true, &Log::Callback, 0));
    Peer peer(manual, 1000);
    constexpr uint32_t kFrames = 30;
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(FENTRA_SendCANMessage(Numbered(i)));
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (peer.Frames().size() < kFrames && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(30ms);  // writes and refusals settle
        FENTRA_SWSetTransmitCritical(true);
        std::this_thread::sleep_for(30ms);  // a write under way ends
        manual.AdvanceBy(5ms);              // the adapter's three frames leave
        FENTRA_SWSetTransmitCritical(false);
    }
    const auto got = peer.Frames();
    ASSERT_EQ(got.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(SeqOf(got[i]), i) << "position " << i;
    EXPECT_GT(sim->GetStats().framesRefused, kFrames);
    FENTRA_Close();
    sim->DetachFromBus();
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
