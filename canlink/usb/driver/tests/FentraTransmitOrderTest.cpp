// FENTRA frames leave the adapter in the order they were handed over: when the adapter refuses a
// frame while the bus frees places, and in real time behind a USB latency on a bus that other
// nodes keep busy with frames of higher priority.
#include <algorithm>
#include <cstdint>

#include "FentraSimBench.h"

namespace fentra_test {
namespace {

constexpr uint16_t kTestId = 0x123;

CANMsg Numbered(uint32_t seq) {
    return Standard(kTestId,
                    {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0x55, 0xAA, 0, 0xFF, 1, 2});
}

uint32_t SeqOf(const CANMsg& m) { return static_cast<uint32_t>(m.Data[0] << 8 | m.Data[1]); }

// The numbers of the test frames among everything the peer saw.
std::vector<uint32_t> TestFrames(const std::vector<CANMsg>& frames) {
    std::vector<uint32_t> seqs;
    for (const CANMsg& m : frames)
        if (m.Id11 == kTestId) seqs.push_back(SeqOf(m));
    return seqs;
}

std::vector<uint32_t> Sequence(uint32_t count) {
    std::vector<uint32_t> seqs(count);
    for (uint32_t i = 0; i < count; ++i) seqs[i] = i;
    return seqs;
}

// Frames seen after a frame handed over later.
uint32_t Overtaken(const std::vector<uint32_t>& seqs) {
    uint32_t reordered = 0, highest = 0;
    for (size_t i = 0; i < seqs.size(); ++i) {
        if (i > 0 && seqs[i] < highest) ++reordered;
        highest = std::max(highest, seqs[i]);
    }
    return reordered;
}

// What went wrong with a long stream, in a line: frames missing, seen twice, and seen after a
// frame handed over later.
std::string Faults(const std::vector<uint32_t>& seqs, uint32_t count) {
    std::vector<bool> seen(count);
    uint32_t duplicated = 0;
    for (const uint32_t seq : seqs) {
        if (seq < count && seen[seq]) ++duplicated;
        if (seq < count) seen[seq] = true;
    }
    const auto lost = std::count(seen.begin(), seen.end(), false);
    return testing::PrintToString(lost) + " lost, " + testing::PrintToString(duplicated) + " duplicated, " +
           testing::PrintToString(Overtaken(seqs)) + " reordered";
}

using TransmitOrder = SimBench;

// The adapter takes the first 20 frames of a write and refuses the next five; the bus frees five
// places before the last five of the write reach the adapter. A driver that wrote them before it
// knew of the refusals would see them leave ahead of the refused ones (0..19 25..29 20..24).
TEST_F(TransmitOrder, FramesAfterARefusalNeverOvertakeIt) {
    ManualBusAdapter rig("H", 20);
    nuvarosim::VirtualCanBus& manual = rig.bus;
    auto& sim = rig.sim;
    backend_->Plug(sim);
    Select("H");
    ASSERT_TRUE(FENTRA_Open(1000, true, &Log::Callback, 0));
    Peer peer(manual, 1000);

    constexpr uint32_t kFrames = 30;
    sim->HoldHostBytes(true);
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(FENTRA_SendCANMessage(Numbered(i)));
    // The driver writes what it takes to fit; whatever it is, it stays put for a while.
    size_t held = 0;
    for (auto settled = std::chrono::steady_clock::now(), end = settled + 20s;
         held < kFrames && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        if (const size_t now = sim->HeldFramePackets(); now != held) {
            held = now;
            settled = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - settled > 500ms) {
            break;
        }
    }
    sim->ReleaseHostFrames(25);
    const auto frameTime = std::chrono::nanoseconds(nuvarosim::CanFrameBits(Numbered(0)) * 1000);
    manual.AdvanceBy(5 * frameTime);
    sim->HoldHostBytes(false);
    for (auto end = std::chrono::steady_clock::now() + 30s;
         TestFrames(peer.Frames()).size() < kFrames && std::chrono::steady_clock::now() < end;) {
        manual.AdvanceBy(1ms);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(TestFrames(peer.Frames()), Sequence(kFrames));
}

// An adapter that holds fewer frames than every model promises takes a later frame of a write
// after refusing an earlier one: the driver cannot prevent it, but counts and reports it.
TEST_F(TransmitOrder, AFrameTakenAfterALaterOneIsCountedAndReported) {
    ManualBusAdapter rig("S", 3);
    nuvarosim::VirtualCanBus& manual = rig.bus;
    auto& sim = rig.sim;
    backend_->Plug(sim);
    Select("S");
    ASSERT_TRUE(FENTRA_Open(1000, true, &Log::Callback, 0));
    Peer peer(manual, 1000);
    sim->HoldHostBytes(true);
    for (uint32_t i = 0; i < 6; ++i) ASSERT_TRUE(FENTRA_SendCANMessage(Numbered(i)));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (sim->HeldFramePackets() < 6 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    sim->ReleaseHostFrames(4);  // three taken, the fourth refused
    manual.AdvanceBy(std::chrono::nanoseconds(nuvarosim::CanFrameBits(Numbered(0)) * 1000));
    sim->ReleaseHostFrames(SIZE_MAX);  // the fifth finds the place the first left, the sixth not
    // The driver writes the two refused frames again; they reach an adapter with room for both.
    const auto resent = std::chrono::steady_clock::now() + 20s;
    while (sim->HeldFramePackets() < 2 && std::chrono::steady_clock::now() < resent)
        std::this_thread::sleep_for(10ms);
    manual.AdvanceBy(10ms);
    sim->HoldHostBytes(false);
    for (auto until = std::chrono::steady_clock::now() + 20s;
         TestFrames(peer.Frames()).size() < 6 && std::chrono::steady_clock::now() < until;) {
        manual.AdvanceBy(1ms);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(TestFrames(peer.Frames()), (std::vector<uint32_t>{0, 1, 2, 4, 3, 5}));
    // The driver learns of the overtaking from the adapter's answers, which may come after the
    // peer has heard both frames.
    for (auto until = std::chrono::steady_clock::now() + 20s;
         (FENTRA_GetTransmitReordered() == 0 || Log::Get().Count(10, "WARNING: Transmit Order Lost") == 0) &&
         std::chrono::steady_clock::now() < until;) {
        manual.AdvanceBy(1ms);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(FENTRA_GetTransmitReordered(), 1u);
    EXPECT_EQ(Log::Get().Count(10, "WARNING: Transmit Order Lost"), 1u);
}

// The caller claims 32 frames of buffer for an adapter that holds 20: the driver writes more than
// fits, the adapter refuses the rest and takes later frames once the bus frees places. Nothing is
// lost, and every frame that left after a later one is counted and reported.
TEST_F(TransmitOrder, ABufferClaimedTooLargeLosesNothingAndCountsEveryOvertaking) {
    nuvarosim::VirtualCanBus manual(nuvarosim::VirtualCanBus::Clock::kManual);
    nuvarosim::SimFentraConfig config;
    config.serial = "B";
    config.transmitBufferFrames = 20;
    auto sim = std::make_shared<nuvarosim::SimFentraAdapter>(config);
    sim->AttachTo(manual);
    struct CloseFirst {
        nuvarosim::SimFentraAdapter& sim;
        ~CloseFirst() {
            sim.HoldHostBytes(false);
            FENTRA_SetAdapterBufferFrames(20);
            FENTRA_Close();
            sim.DetachFromBus();
        }
    } closeFirst{*sim};
    backend_->Plug(sim);
    Select("B");
    EXPECT_EQ(FENTRA_GetAdapterBufferFrames(), 20u);
    EXPECT_EQ(FENTRA_SetAdapterBufferFrames(0), 1u);  // clamped
    EXPECT_EQ(FENTRA_SetAdapterBufferFrames(100000), 1024u);
    EXPECT_EQ(FENTRA_SetAdapterBufferFrames(32), 32u);
    ASSERT_TRUE(FENTRA_Open(1000, true, &Log::Callback, 0));
    EXPECT_EQ(FENTRA_GetAdapterBufferFrames(), 32u);  // kept across the open
    Peer peer(manual, 1000);

    constexpr uint32_t kFrames = 60;
    sim->HoldHostBytes(true);
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(FENTRA_SendCANMessage(Numbered(i)));
    for (auto end = std::chrono::steady_clock::now() + 20s;
         sim->HeldFramePackets() < 32 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(sim->HeldFramePackets(), 32u);  // more than the adapter holds is under way
    sim->ReleaseHostFrames(25);               // 20 taken, 5 refused
    manual.AdvanceBy(5 * std::chrono::nanoseconds(nuvarosim::CanFrameBits(Numbered(0)) * 1000));
    sim->HoldHostBytes(false);  // the rest of the write finds 5 places the bus freed
    for (auto end = std::chrono::steady_clock::now() + 30s;
         TestFrames(peer.Frames()).size() < kFrames && std::chrono::steady_clock::now() < end;) {
        manual.AdvanceBy(1ms);
        std::this_thread::sleep_for(2ms);
    }
    const std::vector<uint32_t> seqs = TestFrames(peer.Frames());
    EXPECT_GT(sim->GetStats().framesRefused, 0u);
    EXPECT_GT(Overtaken(seqs), 0u);
    EXPECT_EQ(Faults(seqs, kFrames),
              "0 lost, 0 duplicated, " + testing::PrintToString(Overtaken(seqs)) + " reordered");
    EXPECT_EQ(FENTRA_GetTransmitReordered(), Overtaken(seqs));
    EXPECT_GE(Log::Get().Count(10, "WARNING: Transmit Order Lost"), 1u);
}

// A stream handed over at once, in real time: the adapter's reports reach the driver a USB latency
// late, and another node takes a share of the bus with frames that win arbitration.
TEST_F(TransmitOrder, StreamLeavesInOrderBehindUsbLatencyOnABusyBus) {
    struct Case {
        size_t bufferFrames;
        uint32_t kbit;
        double load;
        uint32_t frames;
        uint32_t told = 0;  // the buffer size the driver is told, 0 for its default
    };
    const Case cases[] = {{20, 500, 0.5, 2000},
                          {32, 1000, 0.85, 1000},
                          {20, 125, 0.3, 500},
                          {256, 1000, 0.3, 2000, 256},
                          {32, 1000, 0.6, 1000, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bufferFrames << " frames (told " << c.told << "), " << c.kbit
                                        << " kbit/s, load " << c.load);
        nuvarosim::SimFentraConfig config;
        config.transmitBufferFrames = c.bufferFrames;
        config.usbLatency = 1ms;
        std::string serial = "L";
        serial += testing::PrintToString(&c - cases);
        Plug(serial, config);
        Select(serial);
        ASSERT_TRUE(FENTRA_Open(static_cast<int32_t>(c.kbit), true, &Log::Callback, 0));
        FENTRA_SetAdapterBufferFrames(c.told != 0 ? c.told : 20);
        Peer peer(bus_, c.kbit);
        {
            BusLoad load(bus_, c.kbit, c.load);
            for (uint32_t i = 0; i < c.frames; ++i) ASSERT_TRUE(FENTRA_SendCANMessage(Numbered(i)));
            for (auto end = std::chrono::steady_clock::now() + 120s;
                 TestFrames(peer.Frames()).size() < c.frames && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(Faults(TestFrames(peer.Frames()), c.frames), "0 lost, 0 duplicated, 0 reordered");
        FENTRA_Close();
        adapters_.back()->DetachFromBus();
    }
}

}  // namespace
}  // namespace fentra_test
