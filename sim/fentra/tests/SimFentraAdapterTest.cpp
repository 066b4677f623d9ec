// The simulated FENTRA adapter at the byte level: requests and replies, the register file
// deciding bit rate and bus participation, frames between adapters, transmit-buffer reports,
// HWSync slots, time stamps and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

using namespace nuvarosim;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Drain(SimFentraAdapter& a) {
    Bytes out(a.HostPending());
    out.resize(a.HostRead(out.data(), out.size()));
    return out;
}

Bytes Exchange(SimFentraAdapter& a, const Bytes& request) {
    a.HostWrite(request);
    return Drain(a);
}

// Programs the bit timing in reset mode, enters operating mode and the running link mode, as
// the driver's set-up does, and drops the replies.
void BringUp(SimFentraAdapter& a, uint8_t btr0, uint8_t btr1, uint8_t mode = 0x00) {
    Exchange(a, {0x0F, 0x12, 0x02, 0x00, 0x21, 0x0F, 0x12, 0x02, 0x06, btr0,
                 0x0F, 0x12, 0x02, 0x07, btr1, 0x0F, 0x12, 0x02, 0x00, static_cast<uint8_t>(mode | 0x20),
                 0x0F, 0x03, 0x00});
}

const Bytes kFrame123 = {0x0F, 0x40, 0x05, 0x02, 0x24, 0x60, 0xAA, 0xBB};

struct OnBus : ::testing::Test {
    VirtualCanBus bus{VirtualCanBus::Clock::kManual};
    SimFentraAdapter a{{.serial = "A"}};
    SimFentraAdapter b{{.serial = "B"}};
    OnBus() {
        a.AttachTo(bus);
        b.AttachTo(bus);
    }
};

}  // namespace

TEST(SimFentraAdapter, AnswersEveryRequestType) {
    SimFentraAdapter a;
    a.SetErrorCounters(0x11, 0x22);
    a.SetRst(0x33);
    struct Case {
        const char* what;
        Bytes request, reply;
    };
    const Case cases[] = {
        {"loop-back", {0x0F, 0x00, 0x00}, {0x0F, 0x00, 0x00}},
        {"link mode at power-up", {0x0F, 0x06, 0x00}, {0x0F, 0x06, 0x01, 0x00}},
        {"control packets answer nothing", {0x0F, 0x04, 0x00}, {}},
        {"link mode 3", {0x0F, 0x06, 0x00}, {0x0F, 0x06, 0x01, 0x03}},
        {"mode register at power-up: reset mode", {0x0F, 0x10, 0x01, 0x00}, {0x0F, 0x10, 0x02, 0x00, 0x01}},
        {"write register", {0x0F, 0x12, 0x02, 0x1F, 0xC0}, {0x0F, 0x12, 0x01, 0x1F}},
        {"read it back", {0x0F, 0x10, 0x01, 0x1F}, {0x0F, 0x10, 0x02, 0x1F, 0xC0}},
        {"bit-modify", {0x0F, 0x15, 0x03, 0x1F, 0x0F, 0x05}, {0x0F, 0x15, 0x01, 0x1F}},
        {"bit-modify and read",
         {0x0F, 0x16, 0x04, 0x1F, 0xF0, 0x30, 0x00},
         {0x0F, 0x16, 0x04, 0x1F, 0xF0, 0x30, 0x35}},
        {"firmware version",
         {0x0F, 0x21, 0x00},
         {0x0F, 0x21, 0x0C, 'F', 'E', 'N', 'T', 'R', 'A', ' ', 'V', '2', '1', '2', ' '}},
        {"TEC", {0x0F, 0x60, 0x00}, {0x0F, 0x60, 0x01, 0x11}},
        {"REC", {0x0F, 0x61, 0x00}, {0x0F, 0x61, 0x01, 0x22}},
        {"RST", {0x0F, 0x62, 0x00}, {0x0F, 0x62, 0x01, 0x33}},
        {"write instruction", {0x0F, 0x7F, 0x04, 0x34, 0x12, 0xCD, 0xAB}, {0x0F, 0x7F, 0x00}},
        {"adapter commands answer nothing", {0x0F, 0x20, 0x02, 0x00, 40, 0x0F, 0x20, 0x02, 0x01, 7}, {}},
        {"garbage before a request is skipped", {0x55, 0x0F, 0x00, 0x00}, {0x0F, 0x00, 0x00}},
        {"unknown types answer nothing", {0x0F, 0x30, 0x01, 0x00}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Exchange(a, c.request), c.reply) << c.what;
    EXPECT_EQ(a.LastInstruction(), (std::pair<uint16_t, uint16_t>{0x1234, 0xABCD}));
    EXPECT_EQ(a.CriticalLimit(), 18);  // limits are capped at 18
    EXPECT_EQ(a.ReadyLimit(), 7);
}

TEST(SimFentraAdapter, RequestsSplitAcrossWritesAreAssembled) {
    SimFentraAdapter a;
    EXPECT_EQ(Exchange(a, {0x0F, 0x10}), Bytes{});
    EXPECT_EQ(Exchange(a, {0x01}), Bytes{});
    EXPECT_EQ(Exchange(a, {0x00, 0x0F, 0x00, 0x00}), (Bytes{0x0F, 0x10, 0x02, 0x00, 0x01, 0x0F, 0x00, 0x00}));
}

TEST(SimFentraAdapter, BusTimingRegistersDecideTheBitRate) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    SimFentraAdapter a;
    a.AttachTo(bus);
    struct Case {
        uint8_t btr0, btr1;
        uint32_t bitTimeNs;
    };
    const Case cases[] = {
        {0x31, 0xBA, 100000}, {0x13, 0xA7, 30000}, {0x07, 0xA7, 12000}, {0x01, 0x1C, 4000},
        {0x00, 0x1C, 2000},   {0x00, 0x16, 1250},  {0x00, 0x14, 1000},
    };
    for (const auto& c : cases) {
        BringUp(a, c.btr0, c.btr1);
        EXPECT_EQ(a.BitTimeNs(), c.bitTimeNs) << int(c.btr0) << "/" << int(c.btr1);
    }
    // In operating mode the timing registers do not change.
    Exchange(a, {0x0F, 0x12, 0x02, 0x06, 0x01});
    EXPECT_EQ(a.Register(6), 0x00);  // BTR0
    EXPECT_EQ(a.BitTimeNs(), 1000u);
    // Reset mode takes the controller off the bus; command 8 sets the timing directly.
    Exchange(a, {0x0F, 0x20, 0x01, 0x06});
    EXPECT_EQ(a.BitTimeNs(), 0u);
    Exchange(a, {0x0F, 0x20, 0x03, 0x08, 0x01, 0x1C, 0x0F, 0x20, 0x01, 0x07});
    EXPECT_EQ(a.BitTimeNs(), 4000u);
    EXPECT_EQ(SjaBitTimeNs(0x01, 0x1C), 4000u);
}

TEST_F(OnBus, FrameReachesAnAdapterAtTheSameRateOnlyWithItsTimeStamp) {
    SimFentraAdapter c{{.serial = "C"}};
    c.AttachTo(bus);
    BringUp(a, 0x01, 0x1C);
    BringUp(b, 0x01, 0x1C);
    BringUp(c, 0x00, 0x1C);  // 500 kbit/s
    bus.AdvanceTo(10ms);
    EXPECT_EQ(Exchange(a, kFrame123), Bytes{});
    bus.AdvanceTo(11ms);
    EXPECT_EQ(Drain(b), (Bytes{0x0F, 0x3F, 0x07, 0x02, 0x24, 0x60, 0xAA, 0xBB, 0x0A, 0x00}));
    EXPECT_EQ(Drain(c), Bytes{});
    EXPECT_EQ(Drain(a), Bytes{});  // no echo to the sender
    EXPECT_EQ(Exchange(c, {0x0F, 0x61, 0x00}), (Bytes{0x0F, 0x61, 0x01, 0x01}));  // c saw an error

    // After c's timing is rewritten to 250 kbit/s it receives too.
    Exchange(c, {0x0F, 0x12, 0x02, 0x00, 0x21});
    BringUp(c, 0x01, 0x1C);
    bus.AdvanceTo(20ms);
    Exchange(b, {0x0F, 0x40, 0x07, 0x82, 0x00, 0xE7, 0xFF, 0x70, 0x01, 0x02});
    bus.AdvanceTo(21ms);
    // c left reset mode at 11 ms: its stamp counter started there.
    EXPECT_EQ(Drain(c), (Bytes{0x0F, 0x3F, 0x09, 0x82, 0x00, 0xE7, 0xFF, 0x70, 0x01, 0x02, 0x09, 0x00}));
    EXPECT_EQ(Drain(a), (Bytes{0x0F, 0x3F, 0x09, 0x82, 0x00, 0xE7, 0xFF, 0x70, 0x01, 0x02, 0x14, 0x00}));
}

TEST_F(OnBus, FramesReachTheHostOnlyInTheRunningLinkModeAndStampsWrap) {
    BringUp(a, 0x00, 0x14);
    BringUp(b, 0x00, 0x14);
    Exchange(b, {0x0F, 0x02, 0x00});  // link mode 1
    Exchange(a, kFrame123);
    bus.AdvanceTo(1ms);
    EXPECT_EQ(Drain(b), Bytes{});
    Exchange(b, {0x0F, 0x03, 0x00});
    bus.AdvanceTo(8500ms);
    Exchange(a, kFrame123);
    bus.AdvanceTo(8501ms);
    // Two overflow reports, then the stamp 500 ms into the third 4000 ms period.
    EXPECT_EQ(Drain(b), (Bytes{0x0F, 0x3E, 0x00, 0x0F, 0x3E, 0x00, 0x0F, 0x3F, 0x07, 0x02, 0x24, 0x60, 0xAA,
                               0xBB, 0xF4, 0x01}));
}

TEST_F(OnBus, ListenOnlyReceivesButNeverSendsOrAcknowledges) {
    BringUp(a, 0x01, 0x1C);
    BringUp(b, 0x01, 0x1C, /*listen-only*/ 0x02);
    Exchange(a, kFrame123);
    bus.AdvanceTo(5ms);
    EXPECT_FALSE(Drain(b).empty());
    EXPECT_EQ(a.TransmitBufferFill(), 1u);  // nobody acknowledged: still being retried
    Exchange(b, kFrame123);
    EXPECT_EQ(b.TransmitBufferFill(), 1u);
    bus.AdvanceTo(10ms);
    EXPECT_EQ(b.TransmitBufferFill(), 1u);
}

TEST_F(OnBus, TransmitBufferReportsAndRefusals) {
    SimFentraAdapter small{{.serial = "S", .transmitBufferFrames = 5}};
    small.AttachTo(bus);
    BringUp(small, 0x01, 0x1C);
    Exchange(small, {0x0F, 0x20, 0x02, 0x00, 0x04, 0x0F, 0x20, 0x02, 0x01, 0x02});  // critical 4, ready 2
    Bytes sent;
    for (int i = 0; i < 4; ++i) sent.insert(sent.end(), kFrame123.begin(), kFrame123.end());
    // Alone on the bus nothing is acknowledged: the fourth frame makes the buffer critical.
    EXPECT_EQ(Exchange(small, sent), (Bytes{0x0F, 0x09, 0x02, 0x02, 0x01}));
    EXPECT_EQ(Exchange(small, kFrame123), Bytes{});
    // Full: the frame comes back behind kind 0.
    const Bytes refused = {0x0F, 0x09, 0x06, 0x00, 0x02, 0x24, 0x60, 0xAA, 0xBB};
    EXPECT_EQ(Exchange(small, kFrame123), refused);
    EXPECT_EQ(small.GetStats().framesRefused, 1u);

    // A partner acknowledges; the buffer drains and reports ready once.
    BringUp(a, 0x01, 0x1C);
    bus.AdvanceTo(100ms);
    EXPECT_EQ(Drain(small), (Bytes{0x0F, 0x09, 0x02, 0x02, 0x00}));
    EXPECT_EQ(Drain(a).size(), 5u * 10u);
    // The refused packet sent back unchanged is taken as the frame it carries.
    EXPECT_EQ(Exchange(small, refused), Bytes{});
    bus.AdvanceTo(101ms);
    EXPECT_EQ(Drain(a).size(), 10u);
}

TEST_F(OnBus, HwSyncSlotsTransmitWithTheirPeriod) {
    BringUp(a, 0x00, 0x1C);
    BringUp(b, 0x00, 0x1C);
    const Bytes load = {0x0F, 0x42, 0x10, 0x01, 0x02, 0x24, 0x60, 0xAA, 0xBB, 0,
                        0,    0,    0,    0,    0,    0,    0,    0x0A, 0x00};
    EXPECT_EQ(Exchange(a, load), (Bytes{0x0F, 0x42, 0x01, 0x01}));
    Bytes readBack = load;
    readBack[1] = 0x43;
    EXPECT_EQ(Exchange(a, {0x0F, 0x43, 0x01, 0x01}), readBack);
    bus.AdvanceTo(50ms);
    EXPECT_EQ(Drain(b), Bytes{});  // loaded, not enabled

    EXPECT_EQ(Exchange(a, {0x0F, 0x47, 0x01, 0x01}), (Bytes{0x0F, 0x47, 0x01, 0x01}));
    bus.AdvanceTo(155ms);
    Bytes got = Drain(b);
    ASSERT_EQ(got.size(), 10u * 10u);  // one frame per 10 ms from 60 ms to 150 ms
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(got[i * 10 + 8], 60 + 10 * i) << i;

    EXPECT_EQ(Exchange(a, {0x0F, 0x48, 0x02, 0x01, 0x19}), (Bytes{0x0F, 0x48, 0x01, 0x01}));  // 25 ms
    bus.AdvanceTo(260ms);
    EXPECT_EQ(Drain(b).size(), 4u * 10u);  // 180, 205, 230, 255 ms
    EXPECT_EQ(Exchange(a, {0x0F, 0x45, 0x01, 0x01}), (Bytes{0x0F, 0x45, 0x01, 0x01}));
    bus.AdvanceTo(400ms);
    EXPECT_EQ(Drain(b), Bytes{});
    EXPECT_EQ(Exchange(a, {0x0F, 0x44, 0x01, 0x01}), (Bytes{0x0F, 0x44, 0x01, 0x01}));  // once, by request
    Exchange(a, {0x0F, 0x47, 0x01, 0x01});
    EXPECT_EQ(Exchange(a, {0x0F, 0x46, 0x00}), (Bytes{0x0F, 0x46, 0x00}));
    bus.AdvanceTo(600ms);
    EXPECT_EQ(Drain(b).size(), 10u);
}

TEST(SimFentraAdapter, InjectedFaultsAndPowerUp) {
    SimFentraAdapter a;
    a.InjectToHost(Bytes{0x00, 0x0F});
    a.InjectBusOff(0x00, 0xD9, 0x00, 0xF8, 0xC3);
    a.InjectErrorStatus(0x01, 0x30, 0x60, 0x70, 0x44);
    a.InjectAdapterReport(0x12, 0x34);
    a.InjectAdapterReportWord(0xBEEF);
    EXPECT_EQ(Drain(a), (Bytes{0x00, 0x0F, 0x0F, 0x08, 0x06, 0x00, 0x00, 0xD9, 0x00, 0xF8, 0xC3,
                               0x0F, 0x09, 0x06, 0x01, 0x01, 0x30, 0x60, 0x70, 0x44, 0x0F, 0x20,
                               0x03, 0x80, 0x12, 0x34, 0x0F, 0x20, 0x03, 0x09, 0xEF, 0xBE}));
    Exchange(a, {0x0F, 0x12, 0x02, 0x00, 0x00, 0x0F, 0x03, 0x00, 0x0F, 0x00, 0x00});
    a.PowerUp();
    EXPECT_EQ(a.HostPending(), 0u);
    EXPECT_EQ(a.Register(0), 0x01);  // mode: reset
    EXPECT_EQ(a.LinkMode(), 0);
}

TEST_F(OnBus, TrafficAtAnotherRateRaisesRecUpToAnErrorStatusReport) {
    SimFentraAdapter plain{{.serial = "P", .stampFrames = false}};
    plain.AttachTo(bus);
    BringUp(a, 0x01, 0x1C);      // 250 kbit/s, alone: retried without end
    BringUp(b, 0x00, 0x1C);      // 500 kbit/s: sees every attempt as an error
    BringUp(plain, 0x01, 0x1C);  // 250 kbit/s, sends frames without time stamp
    Exchange(b, {0x0F, 0x20, 0x02, 0x03, 0x01});  // report REC
    Exchange(a, {0x0F, 0x40, 0x03, 0x00, 0x00, 0x00});
    bus.AdvanceTo(1us * 53 * 4);  // the first attempt, acknowledged by `plain`
    EXPECT_EQ(Drain(plain), (Bytes{0x0F, 0x41, 0x03, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Drain(b), (Bytes{0x0F, 0x61, 0x01, 0x01}));

    plain.DetachFromBus();
    for (int i = 0; i < 120; ++i) Exchange(a, {0x0F, 0x40, 0x03, 0x00, 0x00, 0x00});
    bus.AdvanceBy(100ms);
    const Bytes got = Drain(b);
    const Bytes status = {0x0F, 0x09, 0x06, 0x01, 0x00, 0xA2, 0x60, 0x00, 0x4C};
    const auto at = std::search(got.begin(), got.end(), status.begin(), status.end());
    ASSERT_NE(at, got.end());
    EXPECT_EQ(Bytes(at - 4, at), (Bytes{0x0F, 0x61, 0x01, 0x60}));  // REC 96 reported just before
    EXPECT_EQ(Exchange(a, {0x0F, 0x60, 0x00}), (Bytes{0x0F, 0x60, 0x01, 0x80}));  // TEC stops at 128
}

// Each direction of the USB stays one ordered stream, later by the latency: a reply is readable
// two latencies after its request at the earliest, and a purge drops bytes still on their way.
TEST(SimFentraAdapter, UsbLatencyDelaysBothDirectionsInOrder) {
    constexpr auto kLatency = 40ms;
    SimFentraAdapter a{{.serial = "L", .usbLatency = kLatency}};
    std::atomic<int> notified{0};
    a.SetHostNotify([&] { ++notified; });
    a.SetRst(0x33);
    const auto start = std::chrono::steady_clock::now();
    a.HostWrite(Bytes{0x0F, 0x00, 0x00, 0x0F, 0x62});
    a.HostWrite(Bytes{0x00});  // a packet split across writes keeps its place
    while (a.HostPending() < 7 && std::chrono::steady_clock::now() - start < 10s)
        std::this_thread::sleep_for(1ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * kLatency);
    EXPECT_EQ(Drain(a), (Bytes{0x0F, 0x00, 0x00, 0x0F, 0x62, 0x01, 0x33}));
    EXPECT_GT(notified.load(), 0);

    SimFentraAdapter slow{{.serial = "S", .usbLatency = 500ms}};
    slow.HostWrite(Bytes{0x0F, 0x00, 0x00});
    slow.PurgeFromHost();  // never reaches the adapter
    slow.InjectToHost(Bytes{0x0F, 0x3E, 0x00});
    slow.PurgeToHost();  // never reaches the host
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(slow.HostPending(), 0u);
    EXPECT_EQ(slow.GetStats().hostPackets, 0u);
}
