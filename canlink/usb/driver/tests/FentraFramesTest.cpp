// Frames end to end through the FENTRA driver and the simulated adapter: open at every bit
// rate, frames both ways, priority sends, DLC clamping, time stamps.
#include "FentraSimBench.h"

namespace fentra_test {
namespace {

using Frames = SimBench;

// For each rate, the same adapter is opened, bus timing registers 6 and 7 are checked against the
// table, one frame goes each way, and the adapter is closed before the next rate.
TEST_F(Frames, OpenAtEachRateProgramsTimingAndJoinsTheBus) {
    const struct {
        int32_t rate;
        uint8_t btr0, btr1;
    } cases[] = {{10, 0x31, 0xBA},  {20, 0x18, 0xBA},  {50, 0x09, 0x1C},  {100, 0x04, 0x1C},
                 {125, 0x03, 0x1C}, {250, 0x01, 0x1C}, {500, 0x00, 0x1C}, {1000, 0x00, 0x14}};
    auto sim = Plug("R1");
    Select("R1");
    for (const auto& c : cases) {
        ASSERT_TRUE(FENTRA_Open(c.rate, true, &Log::Callback, 0)) << c.rate;
        EXPECT_EQ(sim->Register(6), c.btr0) << c.rate;
        EXPECT_EQ(sim->Register(7), c.btr1) << c.rate;
        EXPECT_EQ(sim->BitTimeNs(), nuvarosim::BitTimeNs(static_cast<uint32_t>(c.rate))) << c.rate;
        // The peer is created per case because a bus node must run at the rate being tested.
        Peer peer(bus_, static_cast<uint32_t>(c.rate));
        EXPECT_TRUE(FENTRA_SendCANMessage(Standard(0x123, {1, 2})));
        ASSERT_EQ(peer.WaitFor(1).size(), 1u) << c.rate;
        peer.Send(Standard(0x321, {9}));
        const auto got = Receive(1);
        ASSERT_EQ(got.size(), 1u) << c.rate;
        EXPECT_EQ(got[0].Id11, 0x321);
        EXPECT_TRUE(FENTRA_Close());
    }
}

}  // namespace
}  // namespace fentra_test

namespace fentra_test {
namespace {

// Only the first DLC bytes are copied, so data bytes beyond the length never affect a comparison.
std::vector<uint8_t> Bytes(const CANMsg& m) { return {m.Data, m.Data + m.DLC}; }

// Adapter A sends standard, extended and remote frames of both formats; adapter B and a plain bus
// node must both see each one unchanged.
TEST_F(Frames, BothWaysBetweenTwoAdaptersAndABusNode) {
    auto simA = Plug("A");
    auto simB = Plug("B");
    FentraAdapter* a = Select("A");
    ASSERT_TRUE(FENTRA_Open(500, true, &Log::Callback, 0));
    FentraAdapter* b = Select("B");
    ASSERT_TRUE(FENTRA_Open(500, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*simA) && Running(*simB));
    Peer peer(bus_, 500);

    const CANMsg sent[] = {Standard(0x123, {0xAA, 0xBB}), Extended(0x1CFFEE, {1, 2, 3, 4, 5, 6, 7, 8}),
                           Standard(0x7FF, {}, true), Extended(0x1FFFFFFF, {}, true)};
    // The adapter chosen here is the one the following FENTRA calls act on.
    FENTRA_SelectActualAdapter(a);
    for (const auto& m : sent) ASSERT_TRUE(FENTRA_SendCANMessage(m));
    FENTRA_SelectActualAdapter(b);
    const auto atB = Receive(4);
    ASSERT_EQ(atB.size(), 4u);
    ASSERT_EQ(peer.WaitFor(4).size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        for (const auto& got : {atB[i], peer.Frames()[i]}) {
            EXPECT_EQ(got.Extended, sent[i].Extended) << i;
            EXPECT_EQ(got.RTR, sent[i].RTR) << i;
            EXPECT_EQ(got.Id11, sent[i].Id11) << i;
            EXPECT_EQ(got.Id18, sent[i].Id18) << i;
            EXPECT_EQ(Bytes(got), Bytes(sent[i])) << i;
        }
        // Id29 is compared only for adapter B's copies.
        EXPECT_EQ(atB[i].Id29, sent[i].Id29) << i;
    }
    // 0x1CFFEE splits into its upper 11 bits, 0x1C0000 >> 18 = 7, and its lower 18 bits, 0xFFEE.
    EXPECT_EQ(atB[1].Id11, 7);
    EXPECT_EQ(atB[1].Id18, 0xFFEEu);

    // And back: the bus node to both adapters, the second adapter to the first.
    peer.Send(Extended(0x0ABCDEF, {0x55}));
    // Adapter B is still selected, so this frame goes from B to A. A receives the bus node's frame
    // first, then this one.
    EXPECT_TRUE(FENTRA_SendExtendedMessage29(0x1234567, 0, 2, std::vector<uint8_t>{9, 8}.data()));
    FENTRA_SelectActualAdapter(a);
    const auto atA = Receive(2);
    ASSERT_EQ(atA.size(), 2u);
    EXPECT_EQ(atA[0].Id29, 0x0ABCDEFu);
    EXPECT_EQ(atA[1].Id29, 0x1234567u);
    EXPECT_EQ(Bytes(atA[1]), (std::vector<uint8_t>{9, 8}));
}

// Holds the transmit thread's batches back while frames are queued, then lets them go at once.
class HeldTransmit {
public:
    // Raising the software transmit-critical flag stops the transmit thread's batches. The
    // destructor lowers it again, so an assertion that ends the scope early still releases the
    // frames.
    HeldTransmit() { FENTRA_SWSetTransmitCritical(true); }
    ~HeldTransmit() { Release(); }
    // The thread finds the frames on its next pass, at most 20 ms later.
    void Release() { FENTRA_SWSetTransmitCritical(false); }
};

TEST_F(Frames, PrioritySendsGoAheadAndLongDlcIsClamped) {
    Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    Peer peer(bus_, 250);
    // The vector is static so that the captureless callback can reach it.
    static std::vector<uint8_t> callbackDlcs;
    callbackDlcs.clear();
    NUVARO_RegisterSendCallback([](const CANMsg* m) { callbackDlcs.push_back(m->DLC); });
    {
        HeldTransmit hold;
        CANMsg longDlc = Standard(0x100, {1, 2, 3, 4, 5, 6, 7, 8});
        // A DLC of 12 exceeds the eight data bytes. The bus must see DLC 8 with all eight bytes
        // intact, and the callback must see 8 as well.
        longDlc.DLC = 12;
        ASSERT_TRUE(FENTRA_SendCANMessage(longDlc));
        ASSERT_TRUE(FENTRA_SendCANMessage(Standard(0x101, {})));
        ASSERT_TRUE(FENTRA_SendCANMessage(Standard(0x102, {})));
        ASSERT_TRUE(FENTRA_SendPriorityStandardMessage(0x200, 0, 1, std::vector<uint8_t>{7}.data()));
        // All four frames are still queued because the hold is active.
        EXPECT_EQ(FENTRA_GetTXBufferLength(), 4u);
    }
    NUVARO_RegisterSendCallback(nullptr);
    const auto got = peer.WaitFor(4);
    ASSERT_EQ(got.size(), 4u);
    // The priority frame was queued last but leaves first. The other three keep the order in which
    // they were queued.
    EXPECT_EQ(got[0].Id11, 0x200);
    EXPECT_EQ(got[1].Id11, 0x100);
    EXPECT_EQ(got[1].DLC, 8);
    EXPECT_EQ(Bytes(got[1]), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(got[2].Id11, 0x101);
    EXPECT_EQ(got[3].Id11, 0x102);
    // The callback saw the three FENTRA_SendCANMessage frames with DLCs 8, 0 and 0, and nothing
    // for the priority send.
    EXPECT_EQ(callbackDlcs, (std::vector<uint8_t>{8, 0, 0}));
}

TEST_F(Frames, TimeStampsCountAdapterOverflows) {
    auto sim = Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    FENTRA_SetTimeStampMode(true);
    // Two overflows, then a stamped frame 0x123 with the stamp 10000 (bytes 10 27).
    sim->InjectToHost(std::vector<uint8_t>{0x0F, 0x3E, 0x00, 0x0F, 0x3E, 0x00, 0x0F, 0x3F, 0x07, 0x02, 0x24,
                                           0x60, 0xAA, 0xBB, 0x10, 0x27});
    // This is a plain frame packet with no stamp bytes.
    sim->InjectToHost(std::vector<uint8_t>{0x0F, 0x41, 0x05, 0x02, 0x24, 0x60, 0xAA, 0xBB});
    const auto got = Receive(2);
    ASSERT_EQ(got.size(), 2u);
    // Each adapter overflow adds 4000: 10000 + 2 × 4000 = 18000.
    EXPECT_EQ(got[0].TimeStamp, 10000u + 2 * 4000u);
    EXPECT_EQ(got[1].TimeStamp, 0u);  // unstamped frame
    EXPECT_EQ(Bytes(got[0]), (std::vector<uint8_t>{0xAA, 0xBB}));
    // Local reception time is filled in: it is some valid time of day.
    EXPECT_LT(got[0].Hour, 24);
    EXPECT_LT(got[0].Millisecond, 1000);

    FENTRA_SetTimeStampMode(false);
    // With the mode off, the same stamped packet gives a frame whose TimeStamp stays 0.
    sim->InjectToHost(std::vector<uint8_t>{0x0F, 0x3F, 0x07, 0x02, 0x24, 0x60, 0xAA, 0xBB, 0x10, 0x27});
    const auto plain = Receive(1);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].TimeStamp, 0u);
}

TEST_F(Frames, CallerSideChecksAndQueues) {
    auto sim = Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    // Frame information 0x12 (bit 4 set) reaches the queue and is rejected, and removed, by the get.
    sim->InjectToHost(std::vector<uint8_t>{0x0F, 0x41, 0x05, 0x12, 0x24, 0x60, 0xAA, 0xBB});
    // The wait returns true because the malformed frame is queued. The checked getter then refuses
    // it and still removes it, so the queue ends empty.
    ASSERT_TRUE(FENTRA_WaitForRxMessage(2000));
    CANMsg m{};
    EXPECT_FALSE(FENTRA_GetCANMessage(&m));
    EXPECT_EQ(FENTRA_GetRXBufferLength(), 0u);

    // A simulated frame is a transmit packet: only the unchecked getter takes it.
    EXPECT_TRUE(FENTRA_SimulateCANMessage(Standard(0x55, {1})));
    EXPECT_FALSE(FENTRA_GetCANMessage(&m));
    // The nonzero start values of the out-parameters show which ones the unchecked getter
    // overwrites; id18 must come back 0 for a standard frame.
    EXPECT_TRUE(FENTRA_SimulateCANMessage(Standard(0x55, {1})));
    uint8_t ext = 9, rtr = 9, dlc = 0, data[8] = {};
    uint16_t id11 = 0;
    uint32_t id18 = 7;
    EXPECT_TRUE(FENTRA_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, data));
    EXPECT_EQ(id11, 0x55);
    EXPECT_EQ(id18, 0u);
    EXPECT_EQ(dlc, 1);
    EXPECT_EQ(data[0], 1);

    // Five frames sit in the receive queue and five held sends in the transmit queue, so one
    // FENTRA_ClearBuffers call must empty both.
    for (int i = 0; i < 5; ++i) FENTRA_SimulateCANMessage(Standard(0x55, {}));
    {
        HeldTransmit hold;
        for (int i = 0; i < 5; ++i) FENTRA_SendStandardMessage(0x66, 0, 0, nullptr);
        FENTRA_ClearBuffers();
        EXPECT_EQ(FENTRA_GetRXBufferLength(), 0u);
        EXPECT_EQ(FENTRA_GetTXBufferLength(), 0u);
    }
}

TEST_F(Frames, ListenOnlyOpenReceivesButNeverSends) {
    auto sim = Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_OpenListenOnly(125, true, &Log::Callback));
    ASSERT_TRUE(Running(*sim));
    // Register 0 bit 1 carries listen-only mode; register 6 is 0x03, the 125 kbit/s entry from the
    // rate table.
    EXPECT_EQ(sim->Register(0) & 0x02, 0x02);  // listen-only mode bit
    EXPECT_EQ(sim->Register(6), 0x03);
    Peer talker(bus_, 125);
    Peer other(bus_, 125);  // acknowledges the talker: a listen-only node does not
    EXPECT_TRUE(FENTRA_SendCANMessage(Standard(0x10, {1})));
    EXPECT_TRUE(FENTRA_SendStandardMessage(0x10, 0, 1, std::vector<uint8_t>{1}.data()));
    // Both sends report success, yet nothing stays queued for transmission in listen-only mode.
    EXPECT_EQ(FENTRA_GetTXBufferLength(), 0u);
    talker.Send(Standard(0x77, {4, 5}));
    const auto got = Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Id11, 0x77);
    std::this_thread::sleep_for(100ms);
    // The other node saw only the talker's 0x77, so the adapter put none of its sends on the bus.
    EXPECT_TRUE(other.Frames().size() == 1 && other.Frames()[0].Id11 == 0x77);
    EXPECT_TRUE(Log::Get().Entries().empty());
}

}  // namespace
}  // namespace fentra_test
