// The LORNEX driver end to end: open and close, bit rates, filters, modes, the message path
// in both directions with a FENTRA adapter on the same simulated bus, error flags and recovery.
#include "LornexTestRig.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace lornex_test;
using nuvarosim::SimMcp251x;

namespace {

// Addresses of the three bit-timing registers that the speed cases below read back from the
// simulated controller.
constexpr uint8_t kCnf1 = 0x2A, kCnf2 = 0x29, kCnf3 = 0x28;

// The 29-bit id is the 11-bit part shifted up 18 plus the 18-bit part: id11 0x10 with id18 0x123
// gives 0x400123. A standard frame must arrive with Id18 0 and Id29 equal to id11. Data bytes are
// compared only for data frames, and only over dlc bytes.
bool SameFrame(const LinkFrame& sent, const CANMsg& got) {
    const uint32_t id29 = sent.extended ? (sent.id11 << 18) + sent.id18 : sent.id11;
    return got.Extended == sent.extended && got.Id11 == sent.id11 &&
           got.Id18 == (sent.extended ? sent.id18 : 0) && got.Id29 == id29 && got.RTR == sent.remote &&
           got.DLC == sent.dlc && (sent.remote || std::memcmp(got.Data, sent.data.data(), sent.dlc) == 0);
}

// Keeps draining the receive queue until at least count records are in or the limit passes, then
// returns what it collected, so each caller checks the size itself.
std::vector<CANMsg> ReceiveAll(size_t count, std::chrono::milliseconds limit = 5000ms) {
    std::vector<CANMsg> out;
    Eventually(
        [&] {
            CANMsg m{};
            while (LORNEX_GetCANMessage(&m)) out.push_back(m);
            return out.size() >= count;
        },
        limit);
    return out;
}

// Sends one frame and waits until the driver has taken it out of the controller: frames sent
// back to back could overflow the two receive buffers whenever the loaded machine delays a pass.
void Deliver(FentraNode& fentra, nuvarosim::SimMcp251x& chip, const LinkFrame& frame) {
    fentra.Send(frame);
    // Both conditions must hold: the frame has left the sender, and the controller holds no frame
    // the driver has not taken yet.
    Eventually(
        [&] { return fentra.Adapter().TransmitBufferFill() == 0 && (chip.Register(0x2C) & 0x03) == 0; });
}

using LornexOpen = Rig;
using LornexBus = Rig;

}  // namespace

// Each case is encoded into an image, compared with its five expected bytes and decoded back.
// Standard 0x123 puts 0x123>>3 = 0x24 in byte 0 and its low three bits, 3<<5 = 0x60, in byte 1.
// Extended 0x40123 has id11 1, giving byte 1 0x20, plus 0x08 for extended.
TEST(LornexImages, RegisterImagesEncodeAndDecode) {
    struct Case {
        const char* what;
        bool extended;
        uint32_t id;  // 11 or 29 bits
        bool rtr;
        uint8_t dlc;
        uint8_t image[5];
    };
    const Case cases[] = {
        {"standard 0x123", false, 0x123, false, 2, {0x24, 0x60, 0x00, 0x00, 0x02}},
        {"extended 0x40123", true, 0x40123, false, 0, {0x00, 0x28, 0x01, 0x23, 0x00}},
        {"extended, top bits", true, 0x1FFFFFFF, true, 8, {0xFF, 0xEB, 0xFF, 0xFF, 0x48}},
        {"standard remote", false, 0x7FF, true, 1, {0xFF, 0xE0, 0x00, 0x00, 0x41}},
    };
    for (const auto& c : cases) {
        uint8_t image[kLornexImageBytes] = {};
        if (c.extended) {
            LORNEX_SetExtendedId29(image, c.id);
        } else {
            LORNEX_SetStandardId(image, c.id);
        }
        EXPECT_TRUE(LORNEX_SetDLC(image, c.rtr, c.dlc));
        EXPECT_EQ(0, std::memcmp(image, c.image, 5)) << c.what;
        uint16_t id11 = 0;
        uint32_t id18 = 0;
        EXPECT_EQ(LORNEX_GetId1(image, &id11, &id18), c.extended) << c.what;
        // Rebuilds the 29-bit id the same way SameFrame does, so an extended case checks both
        // halves.
        EXPECT_EQ(c.extended ? (uint32_t{id11} << 18) + id18 : id11, c.id) << c.what;
        uint8_t rtr = 9, dlc = 9;
        LORNEX_GetDLC2(image, &rtr, &dlc);
        EXPECT_EQ(dlc, c.dlc) << c.what;
        // A standard frame carries its remote flag in SIDL bit 4 when received, not in DLC.
        EXPECT_EQ(rtr, c.extended ? c.rtr : 0) << c.what;
    }
    // Same identifier as the first case, but byte 1 is 0x60|0x10; GetDLC1 reads that bit as a
    // received standard remote frame.
    uint8_t image[kLornexImageBytes] = {0x24, 0x70, 0, 0, 0x02};
    uint8_t rtr = 0, dlc = 0;
    LORNEX_GetDLC1(image, &rtr, &dlc);
    EXPECT_EQ(rtr, 1);  // received standard remote frame
    // A length of 9 is refused and leaves the length byte unchanged; length 8 with the remote flag
    // gives 0x40|8 = 0x48.
    EXPECT_FALSE(LORNEX_SetDLC(image, true, 9));
    EXPECT_EQ(image[4], 0x02);
    EXPECT_TRUE(LORNEX_SetDLC(image, true, 8));
    EXPECT_EQ(image[4], 0x48);
}

// Runs without opening the driver. Each send call still queues one entry whatever its form, so the
// five calls leave five entries.
TEST(LornexQueues, SendsQueueWithoutAnAdapterAndEmptyReceivesWriteNothing) {
    LORNEX_ClearBuffers();
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(LORNEX_SendStandardMessage(0x123, 0, 2, data));
    // Length 12 and a null data pointer with length 0 are both accepted at the queue.
    EXPECT_TRUE(LORNEX_SendExtendedMessage(1, 0x123, 0, 12, data));
    EXPECT_TRUE(LORNEX_SendExtendedMessage29(0x40123, 1, 0, nullptr));
    CANMsg msg{};
    msg.Id11 = 5;
    EXPECT_TRUE(LORNEX_SendCANMessage(msg));
    MCPMsg record{};
    EXPECT_TRUE(LORNEX_SendMCPMessage(&record));
    EXPECT_EQ(LORNEX_GetTXBufferLength(), 5u);
    EXPECT_EQ(LORNEX_GetRXBufferLength(), 0u);

    // A failed receive must leave the caller's record and outputs as they were; the sentinel
    // values would show any write.
    CANMsg untouched{};
    untouched.Id11 = 0x55;
    EXPECT_FALSE(LORNEX_GetCANMessage(&untouched));
    EXPECT_EQ(untouched.Id11, 0x55);
    uint8_t ext = 7, rtr = 7, dlc = 7, bytes[8] = {};
    uint32_t id29 = 7;
    EXPECT_FALSE(LORNEX_GetMessage29(&ext, &id29, &rtr, &dlc, bytes));
    EXPECT_EQ(id29, 7u);
    MCPMsg* taken = nullptr;
    EXPECT_FALSE(LORNEX_GetMessage(&taken));
    EXPECT_EQ(taken, nullptr);
    // Nothing to do for these on this adapter: they say so.
    EXPECT_FALSE(LORNEX_SendRegisterMessage(data));
    EXPECT_FALSE(LORNEX_GetMCPMessage(&record));
    EXPECT_EQ(LORNEX_GetRST(), 0u);

    // With nothing queued, the wait should last close to its 30 ms; the check allows 5 ms less.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LORNEX_WaitForRxMessage(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
    LORNEX_ClearBuffers();
    EXPECT_EQ(LORNEX_GetTXBufferLength(), 0u);
    EXPECT_TRUE(LORNEX_Close());  // not open: nothing to do
}

// The first open fails on the port and the second on the missing controller. Each failure logs
// exactly one line, with codes 10 and 0.
TEST_F(LornexOpen, FailsClearlyWithoutPortOrAdapterAndOnlyOnce) {
    port_->SetAvailable(false);
    EXPECT_FALSE(Open(CAN_SPEED_250));
    port_->SetAvailable(true);
    port_->Connect(nullptr);
    EXPECT_FALSE(Open(CAN_SPEED_250));
    EXPECT_FALSE(port_->InUse());  // a failed open gives the port back
    const auto log = LogCapture::Take();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (std::pair<int32_t, std::string>{10, "ERROR: WINIO not initialized"}));
    EXPECT_EQ(log[1], (std::pair<int32_t, std::string>{0, "ERROR: Device LORNEX not connect"}));

    port_->Connect(chip_);
    // Once connected, the open succeeds at 250 kbit/s, whose bit time is 1 s / 250000 = 4000 ns.
    ASSERT_TRUE(Open(CAN_SPEED_250));
    EXPECT_EQ(chip_->OperationMode(), 0);  // normal
    EXPECT_EQ(chip_->BitTimeNs(), 4000u);
    EXPECT_FALSE(Open(CAN_SPEED_500));      // a second open leaves the first running
    EXPECT_EQ(chip_->BitTimeNs(), 4000u);
    EXPECT_TRUE(LORNEX_Close());
    EXPECT_FALSE(port_->InUse());
    // Closing twice is accepted, and the successful run must leave the log empty.
    EXPECT_TRUE(LORNEX_Close());
    EXPECT_TRUE(LogCapture::Take().empty());
}

TEST_F(LornexBus, EveryTableRateReachesOnlyANodeAtThatRate) {
    struct Rate {
        CAN_SPEED speed;
        uint32_t bitTimeNs;
    };
    // Bit time in ns is 10^6 divided by the rate in kbit/s: code 33 maps to 30000 ns (33.3
    // kbit/s), 62 to 16000 (62.5) and 83 to 12000 (83.3).
    const Rate rates[] = {{CAN_SPEED_10, 100000}, {CAN_SPEED_20, 50000}, {CAN_SPEED_33, 30000},
                          {CAN_SPEED_50, 20000},  {CAN_SPEED_62, 16000}, {CAN_SPEED_83, 12000},
                          {CAN_SPEED_100, 10000}, {CAN_SPEED_125, 8000}, {CAN_SPEED_250, 4000},
                          {CAN_SPEED_500, 2000},  {CAN_SPEED_1000, 1000}};
    ASSERT_TRUE(Open(CAN_SPEED_250));
    FentraNode same(bus_, 250), other(bus_, 500);
    for (const auto [rate, bitTimeNs] : rates) {
        // The second node runs at 500, or at 1000 when the driver is at 500, so it never shares
        // the rate under test.
        const uint32_t otherRate = rate == CAN_SPEED_500 ? 1000 : 500;
        same.SetRate(rate);
        other.SetRate(otherRate);
        LORNEX_Reset(rate, true);
        EXPECT_EQ(LORNEX_GetSpeed(), static_cast<uint32_t>(rate));
        EXPECT_EQ(chip_->BitTimeNs(), bitTimeNs) << rate;
        // The first data byte carries the rate code, so a frame left over from an earlier pass
        // would not compare equal.
        const uint8_t data[8] = {static_cast<uint8_t>(rate)};
        LORNEX_SendStandardMessage(0x100, 0, 1, data);
        const auto heard = same.Collect(1, 3000ms);
        ASSERT_EQ(heard.size(), 1u) << rate << " kbit/s";
        EXPECT_EQ(heard[0], Standard(0x100, {static_cast<uint8_t>(rate)})) << rate;
        // A node at a different bit rate must hear nothing of the frame.
        EXPECT_TRUE(other.Received().empty()) << rate << " heard at " << otherRate;
    }
}

TEST_F(LornexBus, FramesTravelBothWaysOnEveryVariant) {
    FentraNode fentra(bus_, 500);
    for (uint32_t variant : {0u, 1u, 2u, 3u, 7u}) {
        // Each variant gets a fresh simulated controller attached to the bus; only variant 1
        // enables buffered instructions in the simulation.
        chip_ = std::make_shared<SimMcp251x>(nuvarosim::SimMcp251xConfig{.bufferInstructions = variant == 1});
        chip_->AttachTo(bus_);
        port_->Connect(chip_);
        ASSERT_TRUE(Open(CAN_SPEED_500, variant)) << variant;
        // Frames towards the host cover standard and extended ids, data and remote, including a
        // remote frame at the highest standard id.
        const std::vector<LinkFrame> toHost = {Standard(0x123, {0xAA, 0xBB}),
                                               Extended(0x1ABCDEF, {1, 2, 3, 4, 5, 6, 7, 8}),
                                               Standard(0x7FF, {}, true), Extended(0x40123, {}, true)};
        for (const auto& f : toHost) Deliver(fentra, *chip_, f);
        const auto got = ReceiveAll(toHost.size());
        ASSERT_EQ(got.size(), toHost.size()) << "variant " << variant;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(SameFrame(toHost[i], got[i])) << variant << " #" << i;

        const uint8_t data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
        CANMsg msg{};
        msg.Id11 = 0x0AB;
        msg.DLC = 3;
        std::memcpy(msg.Data, data, 8);
        LORNEX_SendCANMessage(msg);
        LORNEX_SendExtendedMessage29(0x12345678 & 0x1FFFFFFF, 0, 12, data);  // length 12 goes out as 8
        // A remote frame with length 2 and no data pointer: the other node hears a remote frame of
        // length 2, compared with two zero bytes.
        LORNEX_SendStandardMessage(0x321, 1, 2, nullptr);
        const auto heard = fentra.Collect(3);
        ASSERT_EQ(heard.size(), 3u) << variant;
        EXPECT_EQ(heard[0], Standard(0x0AB, {9, 8, 7}));
        EXPECT_EQ(heard[1], Extended(0x12345678 & 0x1FFFFFFF, {9, 8, 7, 6, 5, 4, 3, 2}));
        EXPECT_EQ(heard[2], Standard(0x321, {0, 0}, true));
        // Closed before the next pass replaces the controller and opens again.
        LORNEX_Close();
    }
}

TEST_F(LornexBus, BurstOfAThousandFramesLeavesInOrder) {
    FentraNode fentra(bus_, 500);
    ASSERT_TRUE(Open(CAN_SPEED_500));
    constexpr uint32_t kFrames = 1000;
    // Identifiers fall from 0x7FF down to 0x7FF - 999 = 0x418 across the burst, and each frame
    // carries its index big-endian in two bytes.
    for (uint32_t i = 0; i < kFrames; ++i) {
        const uint8_t data[8] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        // Falling identifiers: arbitration alone would reverse them.
        LORNEX_SendStandardMessage(0x7FF - (i % 0x700), 0, 2, data);
    }
    // A thousand frames at 500 kbit/s get 20 s, and the loop below stops at the first frame out of
    // order.
    const auto heard = fentra.Collect(kFrames, 20000ms);
    ASSERT_EQ(heard.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ((heard[i].data[0] << 8) | heard[i].data[1], static_cast<int>(i)) << "frame " << i;
    }
    // The last frame can be on the bus before the service thread has taken it off the queue.
    EXPECT_TRUE(Eventually([] { return LORNEX_GetTXBufferLength() == 0; }));
}

// The callback is a lambda without captures, so its state lives in function statics, which are
// reset at the start for repeated runs.
TEST_F(LornexBus, ReceivedFramesReachTheCallbackInOrder) {
    static std::mutex mutex;
    static std::vector<uint16_t> seen;
    {
        std::lock_guard lock(mutex);
        seen.clear();
    }
    // Rebuilds the frame index from the first two data bytes, high byte first.
    const auto callback = [](const MCPMsg* m) {
        std::lock_guard lock(mutex);
        seen.push_back(static_cast<uint16_t>((m->Data[0] << 8) | m->Data[1]));
    };
    FentraNode fentra(bus_, 1000);
    ASSERT_TRUE(Open(CAN_SPEED_1000, 1, callback));
    constexpr uint16_t kFrames = 300;
    for (uint16_t i = 0; i < kFrames; ++i) {
        // Each frame is delivered only after the previous one has left the controller, so no index
        // is lost to a full receive buffer.
        Deliver(fentra, *chip_, Standard(0x200, {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}));
    }
    ASSERT_TRUE(Eventually(
        [&] {
            std::lock_guard lock(mutex);
            return seen.size() >= kFrames;
        },
        10000ms));
    std::lock_guard lock(mutex);
    for (uint16_t i = 0; i < kFrames; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(LornexBus, MasksAndFiltersSelectFrames) {
    FentraNode fentra(bus_, 250);
    ASSERT_TRUE(Open(CAN_SPEED_250));
    uint8_t mask0[4], filterStd[4], mask1[4], filterExt[4], never[4];
    LORNEX_SetStandardId(mask0, 0x7F0);      // buffer 0: standard 0x120..0x12F
    LORNEX_SetStandardId(filterStd, 0x120);
    LORNEX_SetExtendedId29(mask1, 0x1FFFFFFF);  // buffer 1: extended 0x1ABCDEF only
    LORNEX_SetExtendedId29(filterExt, 0x1ABCDEF);
    LORNEX_SetStandardId(never, 0x000);
    LORNEX_SetConfigMode();
    // Group 0 takes a mask and two filters, the null ones not counted, and returns 2; group 1 sets
    // four filters; group 2 is refused with -1.
    EXPECT_EQ(LORNEX_SetMaskGroup(0, mask0, filterStd, filterStd, nullptr, nullptr), 2);
    EXPECT_EQ(LORNEX_SetMaskGroup(1, mask1, filterExt, filterExt, filterExt, filterExt), 4);
    EXPECT_EQ(LORNEX_SetMaskGroup(2, mask1, never, never, never, never), -1);
    // Filter 6 is out of range: setting it returns -1, and reading it returns 0 without writing,
    // which the 0xEE sentinel shows. Reading mask 1 also returns 0, but fills the buffer.
    EXPECT_EQ(LORNEX_SetFilterFilter(6, never), -1);
    uint8_t readBack[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(LORNEX_GetFilterFilter(6, readBack), 0);
    EXPECT_EQ(readBack[0], 0xEE);
    EXPECT_EQ(LORNEX_GetFilterMask(1, readBack), 0);
    EXPECT_EQ(0, std::memcmp(readBack, mask1, 4));
    EXPECT_EQ(LORNEX_SetFilterMask(2, mask0), -1);
    LORNEX_SetNormalMode();

    // Three frames should pass: 0x123 (0x123 & 0x7F0 = 0x120), extended 0x1ABCDEF and 0x12F. The
    // other three should be rejected, including 0x223 (& 0x7F0 = 0x220) and extended 0x1ABCDEE.
    const std::vector<LinkFrame> sent = {Standard(0x123, {1}),     Standard(0x223, {2}),
                                         Extended(0x123, {3}),     Extended(0x1ABCDEF, {4}),
                                         Extended(0x1ABCDEE, {5}), Standard(0x12F, {6})};
    for (const auto& f : sent) Deliver(fentra, *chip_, f);
    // Waits for the three frames that should pass, then checks that nothing more is queued behind
    // them.
    const auto got = ReceiveAll(3, 3000ms);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(LORNEX_GetRXBufferLength(), 0u);
    EXPECT_TRUE(SameFrame(sent[0], got[0]));
    EXPECT_TRUE(SameFrame(sent[3], got[1]));
    EXPECT_TRUE(SameFrame(sent[5], got[2]));

    // The default filters take everything again.
    LORNEX_SetupWithDefaultFilters(CAN_SPEED_250);
    for (const auto& f : sent) Deliver(fentra, *chip_, f);
    EXPECT_EQ(ReceiveAll(sent.size()).size(), sent.size());
}

TEST_F(LornexBus, BusOffRecoversAndKeepsReceivedFrames) {
    FentraNode fentra(bus_, 250);
    ASSERT_TRUE(Open(CAN_SPEED_250));
    // In passive mode the three sends stay queued, so bus-off can be seen to drop them.
    LORNEX_SetPassiveMode(true);
    const uint8_t data[8] = {};
    for (int i = 0; i < 3; ++i) LORNEX_SendStandardMessage(0x10, 0, 1, data);
    Deliver(fentra, *chip_, Standard(0x301, {1}));
    Deliver(fentra, *chip_, Standard(0x302, {2}));
    ASSERT_TRUE(Eventually([] { return LORNEX_GetRXBufferLength() == 2; }));
    EXPECT_EQ(LORNEX_GetTXBufferLength(), 3u);  // passive: nothing leaves

    // After bus-off the driver logs code 3 and brings the controller back to normal mode at 250
    // kbit/s (4000 ns).
    chip_->InjectBusOff();
    ASSERT_TRUE(Eventually([] { return LogCapture::Has(3); }));
    ASSERT_TRUE(Eventually([&] { return chip_->OperationMode() == 0 && chip_->BitTimeNs() == 4000; }));
    const auto log = LogCapture::Take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], (std::pair<int32_t, std::string>{3, "WARNING: LORNEX - Bus-Off Error Flag -> RESET"}));
    EXPECT_EQ(LORNEX_GetTXBufferLength(), 0u);  // frames still to send are dropped
    EXPECT_EQ(LORNEX_GetRXBufferLength(), 2u);  // frames received are kept

    LORNEX_SetPassiveMode(false);
    LORNEX_SendStandardMessage(0x11, 0, 1, data);
    EXPECT_EQ(fentra.Collect(1).size(), 1u);
    Deliver(fentra, *chip_, Standard(0x303, {3}));
    // The two frames kept from before the reset come first, then 0x303.
    const auto got = ReceiveAll(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Id11, 0x301);
    EXPECT_EQ(got[2].Id11, 0x303);
}

TEST_F(LornexBus, OverflowFlagsWarnAndClearWithoutAReset) {
    ASSERT_TRUE(Open(CAN_SPEED_250, 0, nullptr, false, true));
    const uint8_t data[8] = {};
    // One frame is queued, so a set-up would be visible: set-ups empty the send queue, as the
    // bus-off test shows.
    LORNEX_SendStandardMessage(0x10, 0, 1, data);
    chip_->InjectReceiveOverflow(0);
    chip_->InjectReceiveOverflow(1);
    ASSERT_TRUE(Eventually([] { return LogCapture::Has(2); }));
    // Waits 20 ms on a condition that never holds, so any further log line from the flags would be
    // caught.
    Eventually([] { return false; }, 20ms);
    const auto log = LogCapture::Take();
    ASSERT_EQ(log.size(), 2u);
    // Buffer 1 is reported before buffer 0, with codes 1 and 2.
    EXPECT_EQ(log[0],
              (std::pair<int32_t, std::string>{1, "WARNING: LORNEX - Receive Buffer 1 Overflow Flag"}));
    EXPECT_EQ(log[1],
              (std::pair<int32_t, std::string>{2, "WARNING: LORNEX - Receive Buffer 0 Overflow Flag"}));
    // The flags are cleared in the controller: bits 7 and 6 of register 0x2D read zero.
    EXPECT_EQ(chip_->Register(0x2D) & 0xC0, 0);
    EXPECT_EQ(LORNEX_GetTXBufferLength(), 1u);  // no set-up ran

    // A real overflow: frames arrive faster than nobody reads them while the SPI lock is held.
    FentraNode fentra(bus_, 250);
    // While the lock is held the driver cannot read the controller. Four frames meet two receive
    // buffers, so at least two overflow.
    LORNEX_EnterCriticalSectionSPI();
    for (int i = 0; i < 4; ++i) fentra.Send(Standard(0x400 + i, {}));
    Eventually([&] { return chip_->GetStats().overflows >= 2; }, 2000ms);
    LORNEX_LeaveCriticalSectionSPI();
    ASSERT_TRUE(Eventually([] { return LogCapture::Has(1); }));
    EXPECT_EQ(ReceiveAll(2).size(), 2u);  // the first two, in buffers 0 and 1
}

TEST_F(LornexBus, ModesListenLoopBackAndReportAModeNeverReached) {
    FentraNode fentra(bus_, 125);
    ASSERT_TRUE(Open(CAN_SPEED_125, 1));
    const uint8_t data[8] = {0x5A};

    LORNEX_SetMode(2);  // loop-back: own frames come back, nothing reaches the bus
    EXPECT_EQ(LORNEX_GetMode(), 2u);
    EXPECT_EQ(chip_->OperationMode(), 2);
    LORNEX_SendStandardMessage(0x55, 0, 1, data);
    auto got = ReceiveAll(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Id11, 0x55);
    EXPECT_TRUE(fentra.Received().empty());

    LORNEX_SetMode(3);  // listen-only: hears, neither sends nor acknowledges
    EXPECT_EQ(chip_->OperationMode(), 3);
    fentra.Send(Standard(0x66, {1}));
    got = ReceiveAll(1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].Id11, 0x66);
    EXPECT_GT(fentra.Adapter().TransmitBufferFill(), 0u);  // unacknowledged, still retried

    // Mode 1 puts the controller back in normal operation (0). The other node's retried frame is
    // then acknowledged and leaves its buffer.
    LORNEX_SetMode(1);
    EXPECT_EQ(chip_->OperationMode(), 0);
    EXPECT_TRUE(Eventually([&] { return fentra.Adapter().TransmitBufferFill() == 0; }));
    std::this_thread::sleep_for(20ms);
    LogCapture::Take();  // the retried frame may have overflowed the receive buffers meanwhile

    // The simulation refuses the mode change, and the driver logs code 9 exactly once. Once the
    // change is allowed again, the next change logs nothing.
    chip_->SetModeNeverReached(true);
    LORNEX_SetMode(2);
    EXPECT_EQ(LogCapture::Take(),
              (std::vector<std::pair<int32_t, std::string>>{{9, "ERROR: MCP2510 - Mode"}}));
    chip_->SetModeNeverReached(false);
    LORNEX_SetMode(1);
    EXPECT_TRUE(LogCapture::Take().empty());
}

TEST_F(LornexBus, WaitForRxMessageWakesOnAFrame) {
    FentraNode fentra(bus_, 250);
    ASSERT_TRUE(Open(CAN_SPEED_250));
    // The frame is sent about 20 ms into the wait, well inside its 5000 ms.
    std::thread sender([&] {
        std::this_thread::sleep_for(20ms);
        fentra.Send(Standard(0x1, {}));
    });
    EXPECT_TRUE(LORNEX_WaitForRxMessage(5000));
    sender.join();
    EXPECT_TRUE(LORNEX_WaitForRxMessage(0));  // queued: true at once
    uint8_t ext, rtr, dlc, data[8];
    uint32_t id29 = 0;
    EXPECT_TRUE(LORNEX_GetMessage29(&ext, &id29, &rtr, &dlc, data));
    EXPECT_EQ(id29, 1u);
    // Taking the only record emptied the queue, so a 20 ms wait finds nothing.
    EXPECT_FALSE(LORNEX_WaitForRxMessage(20));
}

TEST_F(LornexBus, BitTimingRegistersAndOneShot) {
    ASSERT_TRUE(Open(CAN_SPEED_250, 0, nullptr, true));
    EXPECT_EQ(chip_->Register(0x0F), 0x0C);  // normal mode, one-shot
    struct Case {
        const char* what;
        std::function<void()> set;
        uint8_t cnf1, cnf2, cnf3;
        uint32_t speed;
    };
    // The mode register reads 0x0C, then 0x8C in configuration, then 0x04 once one-shot is off, so
    // 0x80 marks configuration and 0x08 one-shot. An unknown speed code is kept as given and
    // programs the same registers as the explicit parameters. Triple sampling adds 0x40 to the
    // second register. A set-up at the user code reapplies whichever parameters or registers were
    // set last.
    const Case cases[] = {
        {"125", [] { LORNEX_SetCANSpeed(CAN_SPEED_125, true); }, 0x07, 0xA0, 0x02, 125},
        {"unknown code", [] { LORNEX_SetCANSpeed(static_cast<CAN_SPEED>(42), true); }, 0x03, 0xA0, 0x02, 42},
        {"parameters", [] { LORNEX_SetParamSpeed(3, 1, 1, 5, 3, false, true); }, 0x03, 0xA0, 0x02, 0},
        {"triple sampling", [] { LORNEX_SetParamSpeed(3, 1, 1, 5, 3, true, true); }, 0x03, 0xE0, 0x02, 0},
        {"clamped high", [] { LORNEX_SetParamSpeed(99, 9, 9, 9, 9, false, true); }, 0xFF, 0xBF, 0x07, 0},
        {"set-up at code 0 repeats them", [] { LORNEX_Setup(CAN_SPEED_USER); }, 0xFF, 0xBF, 0x07, 0},
        {"zero segments clamped to 1", [] { LORNEX_SetParamSpeed(0, 0, 0, 0, 0, false, true); }, 0x00, 0x80,
         0x00, 0},
        {"registers", [] { LORNEX_SetRegSpeed(0x01, 0xA0, 0x02, true); }, 0x01, 0xA0, 0x02, 0},
        {"set-up at code 0 keeps them", [] { LORNEX_Setup(CAN_SPEED_USER); }, 0x01, 0xA0, 0x02, 0},
    };
    for (const auto& c : cases) {
        LORNEX_SetConfigMode();
        EXPECT_EQ(chip_->Register(0x0F), 0x8C) << c.what;
        c.set();
        EXPECT_EQ(chip_->Register(kCnf1), c.cnf1) << c.what;
        EXPECT_EQ(chip_->Register(kCnf2), c.cnf2) << c.what;
        EXPECT_EQ(chip_->Register(kCnf3), c.cnf3) << c.what;
        EXPECT_EQ(LORNEX_GetSpeed(), c.speed) << c.what;
    }
    LORNEX_SetOneShotMode(false);
    LORNEX_SetNormalMode();
    EXPECT_EQ(chip_->Register(0x0F), 0x04);
}

TEST_F(LornexBus, ErrorCountersAndTheSingleWirePin) {
    ASSERT_TRUE(Open(CAN_SPEED_250, 3));
    // Read functions query the controller at once, while Get functions return the stored value.
    // That value is refreshed only while reading is enabled, so it stays 5 after the counters
    // change.
    chip_->SetErrorCounters(5, 7);
    EXPECT_EQ(LORNEX_ReadTEC(), 5);
    EXPECT_EQ(LORNEX_ReadREC(), 7);
    chip_->SetErrorCounters(9, 11);
    EXPECT_EQ(LORNEX_GetTEC(), 5);  // stored until read again
    LORNEX_EnableReadTEC(true);
    LORNEX_EnableReadREC(true);
    EXPECT_TRUE(Eventually([] { return LORNEX_GetTEC() == 9 && LORNEX_GetREC() == 11; }));
    LORNEX_EnableReadTEC(false);
    LORNEX_EnableReadREC(false);
    chip_->SetErrorCounters(0, 0);

    uint8_t on = 7;
    EXPECT_TRUE(LORNEX_SiWi_SetEnablePin(true));
    EXPECT_TRUE(chip_->Lines() & 0x10);  // TX0RTS line: the transceiver is enabled
    EXPECT_TRUE(LORNEX_SiWi_GetEnablePin(&on));
    EXPECT_EQ(on, 1);
    LORNEX_Reset(CAN_SPEED_83, true);  // 83.3 kbit/s switches the pin off
    EXPECT_TRUE(LORNEX_SiWi_GetEnablePin(&on));
    EXPECT_EQ(on, 0);
    LORNEX_Reset(CAN_SPEED_33, true);  // 33.3 kbit/s on
    EXPECT_TRUE(LORNEX_SiWi_GetEnablePin(&on));
    EXPECT_EQ(on, 1);
    LORNEX_Close();

    // With variant 0 and the SPI lock held, both pin calls return false, and the recording shows
    // they touched no port.
    ASSERT_TRUE(Open(CAN_SPEED_250, 0));
    LORNEX_EnterCriticalSectionSPI();
    port_->StartRecording();
    EXPECT_FALSE(LORNEX_SiWi_SetEnablePin(true));
    EXPECT_FALSE(LORNEX_SiWi_GetEnablePin(&on));
    EXPECT_TRUE(port_->Recorded().empty());
    LORNEX_LeaveCriticalSectionSPI();
}

namespace {

// A bare node that puts frames on the bus as given, also with a length code above 8.
class RawNode : public nuvarosim::CanBusNode {
public:
    // Attaches at the bit time of the given rate, and the destructor detaches by the id Attach
    // returned.
    RawNode(nuvarosim::VirtualCanBus& bus, uint32_t kbit)
        : bus_(bus), id_(bus.Attach(*this, nuvarosim::BitTimeNs(kbit))) {}
    ~RawNode() override { bus_.Detach(id_); }
    // Ignores what it hears and only puts frames on the bus.
    void OnFrame(const CANMsg&, nuvarosim::SimTime) override {}
    void Send(const CANMsg& m) { bus_.Transmit(id_, m); }

private:
    nuvarosim::VirtualCanBus& bus_;
    nuvarosim::VirtualCanBus::NodeId id_;
};

}  // namespace

// A length code of 15 is reported as 8, and all eight data bytes, 0x10 to 0x17, still arrive.
TEST_F(LornexBus, ALengthCodeAboveEightIsReportedAsEight) {
    RawNode raw(bus_, 250);
    ASSERT_TRUE(Open(CAN_SPEED_250));
    CANMsg m{};
    m.Id11 = 0x42;
    m.DLC = 15;
    for (uint8_t i = 0; i < 8; ++i) m.Data[i] = static_cast<uint8_t>(0x10 + i);
    raw.Send(m);
    const auto got = ReceiveAll(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].DLC, 8);
    EXPECT_EQ(got[0].Data[7], 0x17);
}

// The delivery thread hands a backlog over at once rather than one record per timer tick.
TEST_F(LornexBus, DeliveryHandsOverTheWholeBacklogPerWakeUp) {
    // A gate holds the callback's first call, so the remaining frames pile up in the receive queue
    // until it opens.
    static std::mutex mutex;
    static std::condition_variable cv;
    static bool gateOpen = false;
    static std::vector<std::chrono::steady_clock::time_point> calls;
    {
        std::lock_guard lock(mutex);
        gateOpen = false;
        calls.clear();
    }
    const auto callback = [](const MCPMsg*) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [] { return gateOpen; });  // the first call holds the thread until released
        calls.push_back(std::chrono::steady_clock::now());
    };
    FentraNode fentra(bus_, 1000);
    ASSERT_TRUE(Open(CAN_SPEED_1000, 0, callback));
    constexpr size_t kFrames = 201;
    for (size_t i = 0; i < kFrames; ++i) Deliver(fentra, *chip_, Standard(0x300, {static_cast<uint8_t>(i)}));
    // One record is held inside the callback, so the other 201 - 1 = 200 wait in the queue.
    ASSERT_TRUE(Eventually([] { return LORNEX_GetRXBufferLength() == kFrames - 1; }));
    {
        std::lock_guard lock(mutex);
        gateOpen = true;
    }
    cv.notify_all();
    ASSERT_TRUE(Eventually([] {
        std::lock_guard lock(mutex);
        return calls.size() == kFrames;
    }));
    std::lock_guard lock(mutex);
    // One record per 1 ms tick would need at least 199 ms for the 200 waiting records.
    EXPECT_LT(calls.back() - calls.front(), 150ms);
}

// A wait of the mode timer that timed out must not leave a signal that ends the next wait early.
TEST_F(LornexBus, ModeWaitsLastTheirTimeAfterAHardwareReset) {
    ASSERT_TRUE(Open(CAN_SPEED_250));
    for (int i = 0; i < 3; ++i) {
        // Each pass resets the hardware and then changes mode twice. Every change must take at
        // least 30 ms, and three passes give a leftover signal the chance to cut one short.
        LORNEX_HWReset(CAN_SPEED_250, true);
        const auto start = std::chrono::steady_clock::now();
        LORNEX_SetConfigMode();
        EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
        LORNEX_SetNormalMode();
    }
}

// Controller functions take the SPI lock themselves: a caller that does not hold it still gets
// whole transactions while the service thread polls and frames arrive.
TEST_F(LornexBus, RegisterReadsWithoutTheCallersLockStayWhole) {
    FentraNode fentra(bus_, 500);
    ASSERT_TRUE(Open(CAN_SPEED_500));
    chip_->SetErrorCounters(0x5A, 0);
    std::atomic<bool> stop{false};
    // Frames keep arriving, so the service thread keeps working with the controller during the
    // reads.
    std::thread traffic([&] {
        for (uint8_t i = 0; !stop; ++i) Deliver(fentra, *chip_, Standard(0x10, {i}));
    });
    int wrong = 0;
    // A read mixed with another transaction would return something other than 0x5A; all 5000 reads
    // must match.
    for (int i = 0; i < 5000; ++i) wrong += LORNEX_ReadTEC() != 0x5A;
    stop = true;
    traffic.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(LornexBus, ReceivedFramesCarryTheLocalTimeWhenAsked) {
    FentraNode fentra(bus_, 250);
    ASSERT_TRUE(Open(CAN_SPEED_250));
    // Turns a clock time into seconds of the day, so the stamp can be compared with the local time
    // now.
    const auto secondOfDay = [](int h, int m, int s) { return (h * 60 + m) * 60 + s; };
    LORNEX_SetTimeStampMode(true);
    Deliver(fentra, *chip_, Standard(0x5, {}));
    LORNEX_SetTimeStampMode(false);
    Deliver(fentra, *chip_, Standard(0x6, {}));
    const auto got = ReceiveAll(2);
    ASSERT_EQ(got.size(), 2u);
    const std::time_t now = std::time(nullptr);
    const std::tm local = *std::localtime(&now);
    const int diff = std::abs(secondOfDay(local.tm_hour, local.tm_min, local.tm_sec) -
                              secondOfDay(got[0].Hour, got[0].Minute, got[0].Second));
    // Passes if the stamp is within 5 s of now, or beyond 86395 s when midnight falls between the
    // stamp and the check (a day is 86400 s).
    EXPECT_TRUE(diff <= 5 || diff >= 86395) << got[0].Hour << ":" << got[0].Minute << ":" << got[0].Second;
    EXPECT_LT(got[0].Millisecond, 1000);
    EXPECT_EQ(got[0].TimeStamp, 0u);
    // The frame received with stamping off has every clock field zero.
    EXPECT_EQ(got[1].Hour + got[1].Minute + got[1].Second + got[1].Millisecond, 0) << "stamping off";
    MCPMsg record{};
    record.TimeStamp = 7;
    // SetTimeStamp fills the clock fields from the local time and sets TimeStamp to 0, replacing
    // the 7.
    LORNEX_SetTimeStamp(&record);
    EXPECT_EQ(record.TimeStamp, 0u);
    EXPECT_LT(record.Hour, 24);
}
