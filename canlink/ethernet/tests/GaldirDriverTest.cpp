// The GALDIR driver end to end against the simulated adapter: the connection procedure, frames
// both ways in order, status acknowledgements, settings, bad packets from the adapter, boot
// mode, close and reopen, and every call without an open adapter.
#include "GaldirSimBench.h"

#include <cstring>

namespace galdir_test {
namespace {

// Every test that adds a simulated adapter uses this configuration. The tests below wait for
// several acknowledged status reports within seconds and expect checkCounter to stay low. That
// holds only while reports keep arriving well inside the watchdog's 500 ms cycles.
constexpr nuvarosim::SimGaldirConfig kQuickStatus{200ms, 0};

using GaldirDriver = GaldirBench;

// With no adapter selected, each call that returns a result fails or reports zero and writes no
// output argument. The calls that return nothing only have to return.
TEST_F(GaldirDriver, WithoutActualAdapterEveryCallFailsOrReportsZero) {
    GALDIR_SelectActualAdapter(nullptr);
    const uint8_t addr[4] = {127, 0, 0, 1};
    uint8_t data[8] = {}, ext = 7, rtr = 7, dlc = 7;
    uint16_t id11 = 7;
    uint32_t id18 = 7, id29 = 7;
    CANMsg msg{};
    msg.Id29 = 0xABCD;
    EXPECT_FALSE(GALDIR_Open(CAN_SPEED_500, &Log::Callback, addr, 1));
    EXPECT_FALSE(GALDIR_Close());
    EXPECT_FALSE(GALDIR_SendCANMessage(msg));
    EXPECT_FALSE(GALDIR_SendStandardMessage(1, 0, 1, data));
    EXPECT_FALSE(GALDIR_SendExtendedMessage(1, 2, 0, 1, data));
    EXPECT_FALSE(GALDIR_SendExtendedMessage29(1, 0, 1, data));
    EXPECT_FALSE(GALDIR_SendRegisterMessage(data));
    EXPECT_FALSE(GALDIR_GetCANMessage(&msg));
    EXPECT_FALSE(GALDIR_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, data));
    EXPECT_FALSE(GALDIR_GetMessage29(&ext, &id29, &rtr, &dlc, data));
    EXPECT_FALSE(GALDIR_WaitForRxMessage(0));
    EXPECT_EQ(msg.Id29, 0xABCDu);
    // Every output started at 7, so six untouched values sum to 42. Any write by a failing getter
    // would change the sum.
    EXPECT_EQ(ext + rtr + dlc + id11 + id18 + id29, 6 * 7u);
    EXPECT_EQ(GALDIR_GetRXBufferLength() + GALDIR_GetTXBufferLength() + GALDIR_GetRST(), 0u);
    EXPECT_EQ(GALDIR_GetTEC() + GALDIR_GetREC(), 0);
    GALDIR_SendGetFullSettings();
    GALDIR_SendInterfaceReset();
    GALDIR_ClearBuffers();
    // A null address yields no record, both for a new record and for an existing one.
    EXPECT_EQ(GALDIR_PrepareAdapter(nullptr, 1), nullptr);
    EXPECT_EQ(GALDIR_PrepareExistingAdapter(nullptr, addr, 1), nullptr);
    GALDIR_DestroyAdapter(nullptr);
}

TEST_F(GaldirDriver, PreparedRecordBeforeOpenAndAfterClose) {
    const uint8_t addr[4] = {10, 1, 2, 3};
    // A freshly prepared record copies the address and port and has no connection yet. Its
    // settings fields hold defaults (CAN_SPEED_10 and a final byte of 2) until the adapter sends a
    // settings report.
    GaldirAdapter* r = GALDIR_PrepareAdapter(addr, 40000);
    records_.push_back(r);
    EXPECT_EQ(std::memcmp(r->address, addr, 4), 0);
    EXPECT_EQ(r->port, 40000u);
    EXPECT_EQ(r->connection, nullptr);
    EXPECT_EQ(r->settingsBitRate, CAN_SPEED_10);
    EXPECT_EQ(r->settingsFinalByte, 2u);
    EXPECT_EQ(GALDIR_SelectActualAdapter(r), r);

    // Before open: sends queue, receives find nothing, close does nothing.
    EXPECT_TRUE(GALDIR_SendCANMessage(Standard(0x12, {1})));
    // A standard frame with no data and a length code of 0 is accepted and queued. Together with
    // the frame before it, the transmit queue holds two.
    EXPECT_TRUE(GALDIR_SendStandardMessage(0x13, 0, 0, nullptr));
    EXPECT_EQ(GALDIR_GetTXBufferLength(), 2u);
    CANMsg untouched{};
    untouched.Id29 = 77;
    EXPECT_FALSE(GALDIR_GetCANMessage(&untouched));
    EXPECT_EQ(untouched.Id29, 77u);
    EXPECT_FALSE(GALDIR_WaitForRxMessage(10));
    // Unlike frame sends, a register message is refused while the record is not open instead of
    // being queued.
    EXPECT_FALSE(GALDIR_SendRegisterMessage(untouched.Data));
    // Closing a record that was never opened succeeds, and so does closing it a second time.
    EXPECT_TRUE(GALDIR_Close());
    EXPECT_TRUE(GALDIR_Close());

    // Ports beyond TCP's range and a missing address are refused; prepare-existing keeps 8 bits.
    EXPECT_FALSE(GALDIR_Open(CAN_SPEED_500, &Log::Callback, addr, 70000));
    EXPECT_FALSE(GALDIR_Open(CAN_SPEED_500, &Log::Callback, nullptr, 1));
    // On a record that is not open, preparing it again takes the new port. The two queued frames
    // stay, as the next lines check.
    EXPECT_EQ(GALDIR_PrepareExistingAdapter(r, addr, 200), r);
    EXPECT_EQ(r->port, 200u);
    EXPECT_EQ(GALDIR_GetTXBufferLength(), 2u);
}

TEST_F(GaldirDriver, ConnectsWithTheSetUpExchangeAndAcknowledgesStatusReports) {
    Sim& sim = AddSim(kQuickStatus);
    sim.SetStatusBlock({12, 34, 0x0506, 7, 8, 0x090A, 0x0B0C, 0x0D});
    GaldirAdapter* r = Select(sim);
    // While the record is open, a second open fails and the first one keeps running.
    ASSERT_TRUE(Open(sim, CAN_SPEED_250));
    EXPECT_FALSE(Open(sim)) << "a second open";
    ASSERT_TRUE(Connected(sim));
    // DispatchPacket's status branch sends each acknowledgement built by BuildStatusAcknowledge.
    // Waiting for three shows that status reports are answered repeatedly, not just once.
    ASSERT_TRUE(sim.WaitUntil([](const SimStats& s) { return s.acknowledged >= 3; }, 10s));

    // The setup exchange uses two connections. Only the first connection's two command bytes and
    // the three bytes that open the second are compared.
    const auto commands = sim.CommandsPerConnection();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], (std::vector<uint8_t>{0x01, 0x10}));
    ASSERT_GE(commands[1].size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(commands[1].begin(), commands[1].begin() + 3),
              (std::vector<uint8_t>{0xFF, 0xFD, 0xFE}));
    const SimStats s = sim.GetStats();
    // This is the bit-rate index the simulator recorded for the CAN_SPEED_250 passed to Open.
    EXPECT_EQ(s.bitRateIndex, 8);
    EXPECT_EQ(s.connections, 2u);
    EXPECT_EQ(s.wrongAcknowledgements, 0u);
    EXPECT_EQ(Log::Get().Count(kLost), 0u);
    EXPECT_GE(Log::Get().CountStartingWith("STATUS PACKET "), 2u);  // the last may follow its ack
    EXPECT_TRUE(Log::Get().AllCodesZero());

    // The acquire load pairs with StoreStatus's release increment, so the status fields written
    // before that increment are visible to the checks below.
    ASSERT_GT(r->statusReports.load(std::memory_order_acquire), 0u);
    EXPECT_EQ(GALDIR_GetTEC(), 12);
    EXPECT_EQ(GALDIR_GetREC(), 34);
    EXPECT_EQ(GALDIR_GetRST(), 0x0506u);
    EXPECT_EQ(r->statusByte12, 7);
    EXPECT_EQ(r->statusByte13, 8);
    EXPECT_EQ(r->statusValue14, 0x090Au);
    EXPECT_EQ(r->statusValue16, 0x0B0Cu);
    EXPECT_EQ(r->statusByte18, 0x0Du);
    // The watchdog raises checkCounter by one per 500 ms cycle, frame packets lower it by one, and
    // each status report sets it to zero. With reports this frequent it stays at 2 or below.
    EXPECT_LE(r->checkCounter.load(), 2);
}

TEST_F(GaldirDriver, FramesBothWaysInOrderWithConsistentIdentifiers) {
    Sim& sim = AddSim(kQuickStatus);
    GaldirAdapter* r = Select(sim);
    // DropExpiredTransmitFrames runs in both the watchdog and the send thread. With the usual age
    // limit, frames queued before a slow connection could be dropped and the count check would
    // fail.
    r->transmitMaxAgeMs = 60000;  // the first connection may be slow on a loaded machine
    Peer peer(bus_, 500);
    // Queued before the connection stands: they go out once it does.
    constexpr uint32_t kEarly = 40, kTotal = 300;
    // These frames are queued while connection is null. The send thread skips sending then, and
    // they stay in the queue.
    for (uint32_t i = 0; i < kEarly; ++i) ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(i)));
    EXPECT_EQ(GALDIR_GetTXBufferLength(), kEarly);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    for (uint32_t i = kEarly; i < kTotal; ++i) ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(i)));

    // Order at the peer holds because the send thread copies the oldest frames, up to one packet's
    // worth. It pops them only after TCPSend succeeds, so a retry resends the same frames first.
    const auto atPeer = peer.WaitFor(kTotal);
    ASSERT_EQ(atPeer.size(), kTotal);
    for (uint32_t i = 0; i < kTotal; ++i) {
        const CANMsg want = Numbered(i);
        ASSERT_EQ(NumberOf(atPeer[i]), i) << "order at the peer";
        EXPECT_EQ(atPeer[i].Extended, want.Extended);
        EXPECT_EQ(atPeer[i].Id11, want.Id11);
        EXPECT_EQ(atPeer[i].Id18, want.Id18);
    }
    EXPECT_EQ(GALDIR_GetTXBufferLength(), 0u);

    for (uint32_t i = 0; i < kTotal; ++i) peer.Send(Numbered(i));
    peer.Send(Extended(0x1ABCDEF, {}, true));
    // QueueReceived pushes each packet's frame records in the order the adapter wrote them, so the
    // host reads all 301 frames in bus order.
    const auto got = Receive(kTotal + 1);
    ASSERT_EQ(got.size(), kTotal + 1);
    for (uint32_t i = 0; i < kTotal; ++i) {
        const CANMsg want = Numbered(i);
        ASSERT_EQ(NumberOf(got[i]), i) << "order at the host";
        EXPECT_EQ(got[i].Id29, want.Id29);
        EXPECT_EQ(got[i].Id11, want.Id11);
        EXPECT_EQ(got[i].Id18, want.Id18);
        EXPECT_EQ(got[i].DLC, want.DLC);
        // On receipt, QueueReceived fills only the time-of-day fields. TimeStamp is expected to
        // stay 0.
        EXPECT_EQ(got[i].TimeStamp, 0u);
    }
    EXPECT_EQ(got[kTotal].RTR, 1);
    EXPECT_EQ(got[kTotal].Id29, 0x1ABCDEFu);
    EXPECT_GT(sim.GetStats().packetsToHost, 0u);
    // Fewer packets than frames shows that QueueReceived took several frame records from a single
    // packet.
    EXPECT_LT(sim.GetStats().packetsToHost, uint64_t{kTotal}) << "frames share packets";
}

TEST_F(GaldirDriver, IdentifierSendsAndSplitFieldReceivesCarryTheFrame) {
    Sim& sim = AddSim(kQuickStatus);
    Select(sim);
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(GALDIR_SendStandardMessage(0x7F0, 0, 3, data));
    ASSERT_TRUE(GALDIR_SendExtendedMessage(0x3, 0x12345, 0, 8, data));
    // The 29-bit identifier is checked through its split form: 0x1FFFFFFF >> 18 is 0x7FF, the
    // value expected in Id11 at the peer.
    ASSERT_TRUE(GALDIR_SendExtendedMessage29(0x1FFFFFFF, 1, 0, nullptr));
    CANMsg longCode = Standard(0x10, {1, 2, 3, 4, 5, 6, 7, 8});
    // A length code above 8 is accepted, and the peer is expected to see only 8.
    longCode.DLC = 12;
    ASSERT_TRUE(GALDIR_SendCANMessage(longCode));
    const auto atPeer = peer.WaitFor(4);
    ASSERT_EQ(atPeer.size(), 4u);
    EXPECT_EQ(atPeer[3].DLC, 8) << "a length code above 8 is sent as 8";
    EXPECT_EQ(atPeer[0].Id11, 0x7F0);
    EXPECT_EQ(atPeer[0].Extended, 0);
    EXPECT_EQ(atPeer[1].Id11, 0x3);
    EXPECT_EQ(atPeer[1].Id18, 0x12345u);
    EXPECT_EQ(atPeer[2].Id11, 0x7FF);
    EXPECT_EQ(atPeer[2].RTR, 1);

    peer.Send(Extended(0x0ABCDEF, {9, 8, 7}));
    peer.Send(Standard(0x123, {6}));
    ASSERT_TRUE(GALDIR_WaitForRxMessage(5000));
    ASSERT_TRUE(sim.WaitUntil([](const SimStats& s) { return s.framesToHost >= 2; }, 5s));
    uint8_t ext = 0, rtr = 0, dlc = 0, bytes[8] = {};
    uint16_t id11 = 0;
    uint32_t id18 = 0, id29 = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    // WaitForRxMessage returns once the first frame is queued, so this loop waits until both
    // frames are in the receive queue before reading.
    while (GALDIR_GetRXBufferLength() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(GALDIR_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, bytes));
    EXPECT_EQ(ext, 1);
    // The 29-bit identifier splits at bit 18: 0x0ABCDEF >> 18 is 0x2A in id11, and the low 18
    // bits, 0x3CDEF, go to id18.
    EXPECT_EQ(id11, 0x0ABCDEF >> 18);
    EXPECT_EQ(id18, 0x0ABCDEFu & 0x3FFFF);
    EXPECT_EQ(dlc, 3);
    EXPECT_EQ(bytes[2], 7);
    ASSERT_TRUE(GALDIR_GetMessage29(&ext, &id29, &rtr, &dlc, bytes));
    EXPECT_EQ(ext, 0);
    EXPECT_EQ(id29, 0x123u);
    // Both queued frames have been read, so a third read fails.
    EXPECT_FALSE(GALDIR_GetMessage29(&ext, &id29, &rtr, &dlc, bytes));
}

TEST_F(GaldirDriver, SettingsRequestsAndReports) {
    Sim& sim = AddSim(kQuickStatus);
    nuvaro::galdir::Settings adapterSettings;
    // StoreSettings converts this index with Int2CANSpeed. The test expects index 10 to become
    // CAN_SPEED_1000.
    adapterSettings.bitRateIndex = 10;
    adapterSettings.flag = 1;
    adapterSettings.byte10 = 0x5A;
    adapterSettings.firstAddress = {192, 168, 0, 7};
    adapterSettings.secondAddress = {255, 255, 0, 0};
    adapterSettings.sixByteAddress = {1, 2, 3, 4, 5, 6};
    adapterSettings.number = 0xBEEF;
    adapterSettings.finalByte = 9;
    sim.SetSettings(adapterSettings);
    GaldirAdapter* r = Select(sim);
    // A settings request made before open is not sent. The simulator counting exactly one request
    // later proves that nothing was sent or sent late.
    GALDIR_SendGetFullSettings();  // not connected: nothing goes out
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));

    GALDIR_SendGetFullSettings();
    ASSERT_TRUE(sim.WaitUntil([](const SimStats& s) { return s.settingsRequests == 1; }, 5s));
    // Polls the counter that StoreSettings increments with release ordering. The acquire loads
    // make the settings fields written under receiveLock visible.
    auto waitReports = [r](uint32_t n) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (r->settingsReports.load(std::memory_order_acquire) < n &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        return r->settingsReports.load(std::memory_order_acquire) >= n;
    };
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(r->settingsBitRate, CAN_SPEED_1000);
    EXPECT_TRUE(r->settingsFlag);
    EXPECT_EQ(r->settingsByte10, 0x5Au);
    // StoreSettings copies the first address to offset 0, the second to 4 and the six-byte address
    // to 8, which gives this 14-byte block.
    const uint8_t block[14] = {192, 168, 0, 7, 255, 255, 0, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(r->settingsAddress, block, 14), 0);
    EXPECT_EQ(r->settingsNumber, 0xBEEFu);
    EXPECT_EQ(r->settingsFinalByte, 9u);

    const uint8_t a1[4] = {10, 0, 0, 2}, a2[4] = {255, 0, 0, 0}, a6[6] = {9, 9, 9, 9, 9, 9};
    // After this write, the simulator is expected to hold index 7 for CAN_SPEED_125. It keeps its
    // own byte 10, and the second settings report brings CAN_SPEED_125 back to the record.
    GALDIR_SendSetFullSettings(CAN_SPEED_125, 0, a1, a2, a6, 0x1234, 3);
    GALDIR_SendGetFullEEPROMSettings();
    ASSERT_TRUE(
        sim.WaitUntil([](const SimStats& s) { return s.settingsWrites == 1 && s.eepromRequests == 1; }, 5s));
    const auto now = sim.CurrentSettings();
    EXPECT_EQ(now.bitRateIndex, 7);
    EXPECT_EQ(now.flag, 0);
    EXPECT_EQ(now.byte10, 0x5A) << "the adapter keeps its own byte 10";
    EXPECT_EQ(now.firstAddress, (std::array<uint8_t, 4>{10, 0, 0, 2}));
    EXPECT_EQ(now.number, 0x1234);
    ASSERT_TRUE(waitReports(2));
    EXPECT_EQ(r->settingsBitRate, CAN_SPEED_125);
}

TEST_F(GaldirDriver, BadPacketsFromTheAdapterAreDroppedAndTheConnectionStays) {
    using Fault = Sim::Fault;
    Sim& sim = AddSim(kQuickStatus);
    sim.SetStatusBlock({5, 6, 7, 0, 0, 0, 0, 0});
    GaldirAdapter* r = Select(sim);
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    // The count is how many "Inconsistent" reports each fault should cause. Truncated status and
    // settings reports are expected to cause none.
    const struct {
        Fault fault;
        size_t messages;
    } cases[] = {
        {Fault::kWrongSync, 1},
        {Fault::kZeroLength, 1},
        {Fault::kShortLength, 1},
        {Fault::kOverlongLength, 1},
        {Fault::kInconsistentFrameCount, 1},
        {Fault::kShortStatusReport, 0},
        {Fault::kShortSettingsReport, 0},
    };
    uint32_t frame = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        const size_t before = Log::Get().Count(kInconsistent);
        const uint32_t acked = sim.GetStats().acknowledged;
        sim.Inject(c.fault);
        // The stream stays in step: a frame after the bad packet still arrives whole, and
        // nothing from inside the bad packet arrives as a frame.
        peer.Send(Numbered(frame));
        const auto got = Receive(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(NumberOf(got[0]), frame);
        // Only the following frame arrives, so no bytes from inside the bad packet were taken as a
        // frame.
        EXPECT_EQ(GALDIR_GetRXBufferLength(), 0u);
        ++frame;
        EXPECT_EQ(Log::Get().Count(kInconsistent) - before, c.messages);
        // Status reports are still answered after each fault, so the stream has resynchronised and
        // the watchdog does not disconnect.
        ASSERT_TRUE(sim.WaitUntil([&](const SimStats& s) { return s.acknowledged > acked; }, 5s));
    }
    // A short status report is acknowledged but not stored over the real values.
    EXPECT_EQ(GALDIR_GetTEC(), 5);
    EXPECT_EQ(GALDIR_GetREC(), 6);
    // Neither short settings report was stored, because settingsReports would have risen.
    EXPECT_EQ(r->settingsReports.load(), 0u);
    // Two connections is the count after the setup exchange alone, so none of the faults caused a
    // reconnection.
    EXPECT_EQ(sim.GetStats().connections, 2u);
    EXPECT_EQ(sim.GetStats().wrongAcknowledgements, 0u);
    EXPECT_EQ(Log::Get().Count(kLost), 0u);
}

TEST_F(GaldirDriver, CloseKeepsQueuedFramesBothWaysAndReopenSendsThem) {
    Sim& sim = AddSim(kQuickStatus);
    GaldirAdapter* r = Select(sim);
    r->transmitMaxAgeMs = 60000;  // they wait out several refused connections
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    peer.Send(Standard(0x55, {1}));
    ASSERT_TRUE(GALDIR_WaitForRxMessage(5000));
    // The simulator refuses connections from now on, so the reopen below cannot connect until
    // refusals stop.
    sim.SetRefusing(true);
    ASSERT_TRUE(GALDIR_Close());
    EXPECT_TRUE(GALDIR_Close()) << "closing a closed adapter";
    // Sends after close still queue on the selected record.
    for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(i)));
    EXPECT_EQ(GALDIR_GetTXBufferLength(), 5u);
    CANMsg m{};
    ASSERT_TRUE(GALDIR_GetCANMessage(&m)) << "received frames survive the close";
    EXPECT_EQ(m.Id11, 0x55);

    // Reopen while the adapter refuses: the frames wait, each retry says why.
    ASSERT_TRUE(Open(sim));
    // Waits for two kLost messages, one per refused connection attempt by the watchdog.
    ASSERT_TRUE(Log::Get().WaitFor(kLost, 2, 10s));
    // Nothing is lost across the refused attempts. The send thread needs a connection before it
    // builds a packet, and it pops frames only after a successful send.
    EXPECT_EQ(GALDIR_GetTXBufferLength(), 5u);
    sim.SetRefusing(false);
    ASSERT_EQ(peer.WaitFor(5, 15s).size(), 5u);
    EXPECT_EQ(GALDIR_GetTXBufferLength(), 0u);
}

TEST_F(GaldirDriver, BootModeLeftOnWithoutAnAdapterKeepsAnOpenFromConnecting) {
    Sim& sim = AddSim(kQuickStatus);
    GALDIR_SelectActualAdapter(nullptr);
    GALDIR_EnableBootmode();
    GALDIR_DisableBootmode();  // no actual adapter: boot mode stays on
    GaldirAdapter* r = Select(sim);
    ASSERT_TRUE(Open(sim));
    // 1500 ms spans three watchdog cycles, and checkCounter still at 255 (kNotYetConnected) shows
    // that no connection procedure has succeeded.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sim.GetStats().connections, 0u);
    EXPECT_EQ(r->checkCounter.load(), 255);
    // Now that an adapter is selected, disabling boot mode takes effect and the watchdog's next
    // cycle connects.
    GALDIR_DisableBootmode();
    ASSERT_TRUE(Connected(sim));
    EXPECT_EQ(Log::Get().Count(kLost), 0u);
}

TEST_F(GaldirDriver, OpenRecordsAreClosedBeforeTheyAreReusedOrDestroyed) {
    Sim& sim = AddSim(kQuickStatus);
    const uint8_t other[4] = {10, 0, 0, 1};
    // Prepared directly here, outside the bench's Select, so that GALDIR_DestroyAdapter below is
    // the only thing that releases it.
    GaldirAdapter* r = GALDIR_PrepareAdapter(Sim::kAddress.data(), sim.Port());
    GALDIR_SelectActualAdapter(r);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    // Its threads still use the record: preparing it again changes nothing.
    EXPECT_EQ(GALDIR_PrepareExistingAdapter(r, other, 7), r);
    EXPECT_EQ(r->port, sim.Port());
    EXPECT_NE(r->connection, nullptr);
    ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(1)));
    // Destroying it stops its threads first and unselects it.
    GALDIR_DestroyAdapter(r);
    // After destroy, no adapter is selected, so buffer lengths report 0 and sends fail.
    EXPECT_EQ(GALDIR_GetTXBufferLength(), 0u);
    EXPECT_FALSE(GALDIR_SendCANMessage(Numbered(2)));
    // At least two disconnects are expected once destroy closes the open record.
    EXPECT_TRUE(sim.WaitUntil([](const SimStats& s) { return s.disconnects >= 2; }, 5s));
}

TEST_F(GaldirDriver, AnAdapterThatReadsSlowlyStillGetsEveryFrameInOrder) {
    Sim& sim = AddSim(kQuickStatus);
    Select(sim);
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    sim.SetReadDelay(3ms);  // 64 bytes per read: packets arrive in pieces, late
    constexpr uint32_t kFrames = 200;
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(i)));
    const auto atPeer = peer.WaitFor(kFrames, 20s);
    ASSERT_EQ(atPeer.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(NumberOf(atPeer[i]), i);
    // The simulator found no inconsistent packet from the host even though it read them in pieces.
    EXPECT_EQ(sim.GetStats().hostInconsistent, 0u);
    EXPECT_EQ(Log::Get().Count(kLost), 0u);
}

TEST_F(GaldirDriver, LinkLatencyDelaysBothDirectionsAndKeepsOrder) {
    Sim& sim = AddSim(kQuickStatus);
    Select(sim);
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    constexpr auto kLatency = 150ms;
    sim.SetLinkLatency(kLatency);
    constexpr uint32_t kFrames = 50;
    using Clock = std::chrono::steady_clock;

    const auto sent = Clock::now();
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(i)));
    const auto atPeer = peer.WaitFor(1, 10s);
    ASSERT_FALSE(atPeer.empty());
    // The first frame cannot reach the peer before one link latency has passed.
    EXPECT_GE(Clock::now() - sent, kLatency) << "host to bus";
    const auto allAtPeer = peer.WaitFor(kFrames, 10s);
    ASSERT_EQ(allAtPeer.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(NumberOf(allAtPeer[i]), i);

    const auto fromBus = Clock::now();
    for (uint32_t i = 0; i < kFrames; ++i) peer.Send(Numbered(i));
    ASSERT_TRUE(GALDIR_WaitForRxMessage(10000));
    EXPECT_GE(Clock::now() - fromBus, kLatency) << "bus to host";
    const auto got = Receive(kFrames);
    ASSERT_EQ(got.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(NumberOf(got[i]), i);
    // Status reports and their acknowledgements still cross: the connection stays.
    const uint32_t acked = sim.GetStats().acknowledged;
    ASSERT_TRUE(sim.WaitUntil([&](const SimStats& s) { return s.acknowledged > acked; }, 10s));
    // A 150 ms delay each way keeps the status round trip well inside the watchdog limit, so the
    // count stays at the two setup connections.
    EXPECT_EQ(sim.GetStats().connections, 2u);
}

}  // namespace
}  // namespace galdir_test
