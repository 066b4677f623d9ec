// The virtual CAN bus: frame length, timing, delivery by bit time, acknowledgement, arbitration.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <vector>

#include "nuvarosim/VirtualCanBus.h"

using namespace nuvarosim;
using namespace std::chrono_literals;

namespace {

// The fixed data pattern makes frame lengths the same on every run.
CANMsg Frame(uint16_t id11, uint8_t dlc = 0, bool extended = false, uint32_t id18 = 0) {
    CANMsg m{};
    m.Id11 = id11;
    m.Id18 = id18;
    m.Extended = extended;
    m.DLC = dlc;
    for (int i = 0; i < 8; ++i) m.Data[i] = static_cast<uint8_t>(i * 37);
    return m;
}

// It records under a mutex because real-time callbacks come from the bus thread.
struct Recorder : CanBusNode {
    std::mutex mutex;
    std::vector<std::pair<uint16_t, SimTime>> frames;
    std::vector<bool> acks;
    int busErrors = 0;
    void OnFrame(const CANMsg& f, SimTime at) override {
        std::lock_guard lock(mutex);
        frames.push_back({f.Id11, at});
    }
    void OnTransmitted(const CANMsg&, bool acked, SimTime) override {
        std::lock_guard lock(mutex);
        acks.push_back(acked);
    }
    void OnBusError(SimTime) override {
        std::lock_guard lock(mutex);
        ++busErrors;
    }
};

// 4000 ns per bit is 250 kbit/s; 2000 ns is 500 kbit/s.
constexpr uint32_t k250 = 4000;  // ns per bit
constexpr uint32_t k500 = 2000;

}  // namespace

// 47 is the 34 stuffable bits of a standard frame with no data plus the 13 tail bits.
TEST(CanFrameBits, AllZeroFrameHasSixStuffBits) {
    // 34 equal bits from start of frame to CRC end (CRC of zeros is 0): a stuff bit after every 5.
    EXPECT_EQ(CanFrameBits(CANMsg{}), 47u + 6u);
}

// The bus and the FENTRA driver's pacing share this count, so it is checked against lengths
// worked out apart from it (frame fields, CRC-15, stuffing over start of frame .. CRC, 13 tail bits).
TEST(CanFrameBits, KnownFramesHaveTheirLengths) {
    const struct {
        const char* name;
        bool extended, remote;
        uint16_t id11;
        uint32_t id18;
        uint8_t dlc;
        std::vector<uint8_t> data;
        uint32_t bits;
    } cases[] = {
        {"standard 0x7FF, no data", false, false, 0x7FF, 0, 0, {}, 50},
        {"std 0x123, 8 bytes", false, false, 0x123, 0, 8, {0x55, 0xAA, 0, 0xFF, 1, 0x80, 0x7E, 0x81}, 117},
        {"standard remote 0x100, DLC 4", false, true, 0x100, 0, 4, {0xFF, 0xFF, 0xFF, 0xFF}, 49},
        {"extended all ones, 8 x 0xFF", true, false, 0x7FF, 0x3FFFF, 8, std::vector<uint8_t>(8, 0xFF), 149},
        {"extended 0x1ABCDEF0, 3 bytes", true, false, 0x6AF, 0x0DEF0, 3, {1, 2, 3}, 96},
        {"extended remote 0, DLC 8", true, true, 0, 0, 8, {}, 73},
    };
    // Only the listed data bytes are copied; the rest stay zero from the value initialisation.
    for (const auto& c : cases) {
        CANMsg m{};
        m.Extended = c.extended;
        m.RTR = c.remote;
        m.Id11 = c.id11;
        m.Id18 = c.id18;
        m.DLC = c.dlc;
        std::copy(c.data.begin(), c.data.end(), m.Data);
        EXPECT_EQ(CanFrameBits(m), c.bits) << c.name;
    }
}

TEST(CanFrameBits, LengthStaysWithinTheStuffingBounds) {
    // A fixed seed keeps the 2000 random frames the same on every run.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        CANMsg m{};
        m.Extended = rng() & 1;
        m.RTR = (rng() % 8) == 0;
        m.Id11 = rng() & 0x7FF;
        m.Id18 = rng() & 0x3FFFF;
        m.DLC = rng() % 9;
        // About half the bytes are zero, which gives long equal runs and so more stuff bits.
        for (auto& b : m.Data) b = (rng() & 1) ? 0 : static_cast<uint8_t>(rng());
        const uint32_t payload = m.RTR ? 0 : 8u * m.DLC;
        // The stuffable span is 34 bits for a standard frame and 54 for an extended one, plus 8
        // per data byte unless remote.
        const uint32_t stuffable = (m.Extended ? 54u : 34u) + payload;  // SOF .. CRC
        const uint32_t plain = stuffable + 13u;
        const uint32_t bits = CanFrameBits(m);
        EXPECT_GE(bits, plain);
        // The first stuff bit can come after 5 bits, and each later one after 4 (the stuff bit
        // starts the next run). For example, 34 stuffable bits allow at most 8, giving 47 to 55
        // bits.
        EXPECT_LE(bits, plain + (stuffable - 1) / 4);
    }
    CANMsg eightBytes = Frame(0x123, 8);
    CANMsg dlc12 = eightBytes;
    dlc12.DLC = 12;
    // A DLC above 8 counts as 8 data bytes.
    EXPECT_EQ(CanFrameBits(dlc12), CanFrameBits(eightBytes));
}

TEST(CanFrameBits, ArbitrationOrder) {
    EXPECT_LT(ArbitrationKey(Frame(0x100)), ArbitrationKey(Frame(0x101)));
    CANMsg remote = Frame(0x100);
    remote.RTR = 1;
    EXPECT_LT(ArbitrationKey(Frame(0x100)), ArbitrationKey(remote));                // data beats remote
    EXPECT_LT(ArbitrationKey(remote), ArbitrationKey(Frame(0x100, 0, true, 0)));    // IDE decides
    EXPECT_LT(ArbitrationKey(Frame(0x100, 0, true, 5)), ArbitrationKey(Frame(0x100, 0, true, 6)));
    // The base identifier is compared first, so extended 0x0FF beats standard 0x100.
    EXPECT_LT(ArbitrationKey(Frame(0x0FF, 0, true, 0x3FFFF)), ArbitrationKey(Frame(0x100)));
}

TEST(VirtualCanBus, DeliversAtTheBitTimeOnlyToNodesOfTheSameRate) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    Recorder sender, same, other, off;
    const auto s = bus.Attach(sender, k250);
    bus.Attach(same, k250);
    bus.Attach(other, k500);
    bus.Attach(off, 0);
    bus.Transmit(s, CANMsg{});
    // The all-zero frame is 53 bits, so it ends 212 µs in.
    const SimTime end = SimTime(53 * k250);
    // One nanosecond before the frame's end, nothing has been delivered yet.
    bus.AdvanceTo(end - 1ns);
    EXPECT_TRUE(same.frames.empty());
    bus.AdvanceTo(end);
    ASSERT_EQ(same.frames.size(), 1u);
    EXPECT_EQ(same.frames[0].second, end);
    EXPECT_TRUE(other.frames.empty());
    // The 500 kbit/s node sees one bus error; the node with bit time 0 sees nothing at all.
    EXPECT_EQ(other.busErrors, 1);
    EXPECT_TRUE(off.frames.empty());
    EXPECT_EQ(off.busErrors, 0);
    EXPECT_EQ(sender.acks, std::vector<bool>{true});
    EXPECT_TRUE(sender.frames.empty());  // no echo to the sender
    // The acknowledged frame has left the queue.
    EXPECT_EQ(bus.PendingTransmits(s), 0u);
}

TEST(VirtualCanBus, LoneSenderGetsNoAcknowledgeAndRetries) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    Recorder sender, listener, late;
    const auto s = bus.Attach(sender, k250);
    bus.Attach(listener, k250, /*listenOnly=*/true);
    bus.Transmit(s, CANMsg{});
    // Each attempt takes 53 frame bits plus the error frame, so three such spans give exactly
    // three attempts.
    bus.AdvanceTo(SimTime((53 + kErrorFrameBits) * k250 * 3));
    EXPECT_EQ(sender.acks, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(listener.frames.size(), 3u);  // listen-only sees every attempt, acknowledges none
    // After three unacknowledged attempts, the frame is still queued.
    EXPECT_EQ(bus.PendingTransmits(s), 1u);

    // A node that can acknowledge joins, and the next retry succeeds.
    bus.Attach(late, k250);
    bus.AdvanceBy(1ms);
    EXPECT_EQ(late.frames.size(), 1u);
    EXPECT_TRUE(sender.acks.back());
    EXPECT_EQ(bus.PendingTransmits(s), 0u);
}

TEST(VirtualCanBus, LowestIdentifierWinsAndFramesKeepTheirOrder) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    Recorder a, b, rx;
    const auto na = bus.Attach(a, k500);
    const auto nb = bus.Attach(b, k500);
    bus.Attach(rx, k500);
    bus.Transmit(na, Frame(0x300));
    bus.Transmit(na, Frame(0x001));  // behind 0x300 in its own queue
    bus.Transmit(nb, Frame(0x200));
    bus.Transmit(nb, Frame(0x100, 0, true));
    bus.AdvanceBy(10ms);
    std::vector<uint16_t> order;
    for (auto& f : rx.frames) order.push_back(f.first);
    // The first heads are 0x300 and 0x200, so 0x200 wins. Next, b's extended 0x100 beats 0x300 on
    // its base identifier. Then a sends in its own queue order: 0x001 waited behind 0x300.
    EXPECT_EQ(order, (std::vector<uint16_t>{0x200, 0x100, 0x300, 0x001}));
    // Back to back: each frame starts when the previous one ended.
    EXPECT_EQ(rx.frames[1].second - rx.frames[0].second,
              SimTime(uint64_t{CanFrameBits(Frame(0x100, 0, true))} * k500));
}

TEST(VirtualCanBus, TimersRunOnTheBusClockAndDieWithTheirNode) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    Recorder n1, n2;
    const auto a = bus.Attach(n1, k250);
    const auto b = bus.Attach(n2, k250);
    std::vector<SimTime> fired;
    // Inside a timer, Now reads the timer's due time.
    bus.ScheduleAt(a, 5ms, [&] { fired.push_back(bus.Now()); });
    bus.ScheduleAt(b, 6ms, [&] { fired.push_back(bus.Now()); });
    // b's pending timer dies with it and never fires.
    bus.Detach(b);
    bus.AdvanceTo(10ms);
    EXPECT_EQ(fired, std::vector<SimTime>{5ms});
}

TEST(VirtualCanBus, RealTimeClockDeliversNoEarlierThanTheFrameTakes) {
    struct Echo : CanBusNode {
        VirtualCanBus* bus = nullptr;
        VirtualCanBus::NodeId id = 0;
        void OnFrame(const CANMsg& f, SimTime) override {
            CANMsg reply = f;
            reply.Id11 = static_cast<uint16_t>(f.Id11 + 1);
            // The reply goes back through the bus while Process is running this callback.
            bus->Transmit(id, reply);  // from inside a callback
        }
    } echo;
    struct Waiter : CanBusNode {
        std::promise<SimTime> got;
        void OnFrame(const CANMsg& f, SimTime at) override {
            if (f.Id11 == 0x11) got.set_value(at);
        }
    } waiter;
    VirtualCanBus bus;  // after its nodes: its thread stops before they go
    constexpr uint32_t k10 = 100000;  // 10 kbit/s: a frame takes several milliseconds
    echo.bus = &bus;
    echo.id = bus.Attach(echo, k10);
    const auto w = bus.Attach(waiter, k10);
    auto future = waiter.got.get_future();
    const SimTime sent = bus.Now();
    // The waiter sends 0x10; the echo answers 0x11, and the waiter records the time it hears that
    // answer.
    bus.Transmit(w, Frame(0x10, 8));
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const SimTime at = future.get();
    const SimTime twoFrames =
        SimTime(uint64_t{k10} * (CanFrameBits(Frame(0x10, 8)) + CanFrameBits(Frame(0x11, 8))));
    // Both frames must have taken their full time on the bus clock before the reply arrives.
    EXPECT_GE(at - sent, twoFrames);
    // The bus clock is never behind a delivered timestamp.
    EXPECT_GE(bus.Now(), at);
}
