// The GALDIR driver's long paths against the simulated adapter: reconnection after silence and
// after a connection reset with no frame lost, boot mode with its paused watchdog, and a close
// while a connection attempt hangs. Each takes several seconds of the watchdog's time.
#include "GaldirSimBench.h"

#include "platform/Sockets.h"

namespace galdir_test {
namespace {

constexpr nuvarosim::SimGaldirConfig kQuickStatus{200ms, 0};

using GaldirReconnect = GaldirBench;

// Sends frames numbered from `first` from the host and from the peer, one of each per 10 ms.
void Traffic(Peer& peer, uint32_t first, uint32_t count) {
    for (uint32_t i = first; i < first + count; ++i) {
        ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(i)));
        peer.Send(Numbered(i));
        std::this_thread::sleep_for(10ms);
    }
}

void ExpectInOrder(const std::vector<CANMsg>& frames, uint32_t count, const char* where) {
    ASSERT_EQ(frames.size(), count) << where;
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(NumberOf(frames[i]), i) << where;
}

TEST_F(GaldirReconnect, AfterSilenceWithNoFrameLost) {
    Sim& sim = AddSim(kQuickStatus);
    Select(sim);
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    Traffic(peer, 0, 50);
    sim.SetSilent(true);
    // About 5.5 s without a status report: the watchdog says so and connects anew.
    std::thread traffic([&] { Traffic(peer, 50, 250); });
    ASSERT_TRUE(Log::Get().WaitFor(kLost, 1, 15s));
    traffic.join();
    sim.SetSilent(false);
    ASSERT_TRUE(Connected(sim, 2));
    EXPECT_EQ(sim.GetStats().connections, 4u);
    ExpectInOrder(peer.WaitFor(300), 300, "at the peer");
    ExpectInOrder(Receive(300), 300, "at the host");
}

TEST_F(GaldirReconnect, AfterAConnectionResetWithNoFrameLost) {
    Sim& sim = AddSim(kQuickStatus);
    GaldirAdapter* r = Select(sim);
    // The watchdog notices the loss after about 5.5 s: frames may wait that long here.
    r->transmitMaxAgeMs = 60000;
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));
    Traffic(peer, 0, 50);
    ASSERT_EQ(peer.WaitFor(50).size(), 50u);
    sim.ResetConnection();
    std::this_thread::sleep_for(200ms);  // the host's receive thread sees the end of the stream
    // Written while the link is down: the frames wait in the queue for the next connection.
    Traffic(peer, 50, 150);
    EXPECT_GT(GALDIR_GetTXBufferLength(), 0u);
    ASSERT_TRUE(Log::Get().WaitFor(kLost, 1, 15s));
    ASSERT_TRUE(Connected(sim, 2));
    ExpectInOrder(peer.WaitFor(200), 200, "at the peer");
    ExpectInOrder(Receive(200), 200, "at the host");
}

TEST_F(GaldirReconnect, BootModeReconnectsWithoutSetUpAndPausesTheWatchdog) {
    Sim& sim = AddSim(kQuickStatus);
    GaldirAdapter* r = Select(sim);
    Peer peer(bus_, 500);
    ASSERT_TRUE(Open(sim));
    ASSERT_TRUE(Connected(sim));

    GALDIR_EnableBootmode();
    EXPECT_EQ(Log::Get().Count("Bootmode, connection OK"), 1u);
    ASSERT_TRUE(sim.WaitUntil([](const SimStats& s) { return s.bootModeRequests == 1; }, 5s));
    EXPECT_TRUE(sim.InBootMode());
    const auto commands = sim.CommandsPerConnection();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1].back(), 0x04) << "the set-up connection ends with the interface reset";
    EXPECT_EQ(commands[2].front(), 0x82) << "boot mode: no first contact, no set-up packets";
    EXPECT_EQ(sim.GetStats().interfaceResets, 1u);
    EXPECT_EQ(sim.GetStats().firstContacts, 1u);

    // Repeated: still one boot-mode connection after the next, never a stuck watchdog.
    GALDIR_EnableBootmode();
    ASSERT_TRUE(sim.WaitUntil([](const SimStats& s) { return s.bootModeRequests == 2; }, 5s));
    ASSERT_TRUE(GALDIR_SendCANMessage(Numbered(0)));
    ASSERT_EQ(peer.WaitFor(1).size(), 1u);

    // The watchdog is paused: a silent adapter in boot mode is not reconnected.
    sim.SetSilent(true);
    std::this_thread::sleep_for(6500ms);
    EXPECT_EQ(Log::Get().Count(kLost), 0u);
    EXPECT_EQ(sim.GetStats().connections, 4u);
    sim.SetSilent(false);

    GALDIR_DisableBootmode();
    // The watchdog runs again and connects in the normal way once the counter passes 10.
    ASSERT_TRUE(Log::Get().WaitFor(kLost, 1, 15s));
    ASSERT_TRUE(Connected(sim, 2));
    EXPECT_FALSE(sim.InBootMode());
    EXPECT_EQ(sim.GetStats().firstContacts, 2u);
    EXPECT_LE(r->checkCounter.load(), 10);
}

TEST_F(GaldirReconnect, CloseDuringAHangingConnectAttemptStopsTheWatchdogInTime) {
    namespace net = nuvo_net::platform;
    // These raw sockets come before any client or simulator, which would start the socket
    // interface where the system needs that.
    ASSERT_TRUE(net::Startup());
    // A listener whose one-place queue is taken: further connects get no answer.
    nuvo_net::SocketHandle listener = net::OpenStream();
    ASSERT_NE(listener, nuvo_net::kInvalidSocket);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    ASSERT_TRUE(net::Bind(listener, net::MakeAddress(loopback, 0)));
    ASSERT_TRUE(net::Listen(listener, 0));
    const uint16_t port = net::LocalPort(listener);
    nuvo_net::SocketHandle filler = net::OpenStream();
    ASSERT_TRUE(net::ConnectWithin(filler, net::MakeAddress(loopback, port), 1000));

    GaldirAdapter* r = GALDIR_PrepareAdapter(loopback, port);
    records_.push_back(r);
    GALDIR_SelectActualAdapter(r);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(GALDIR_Open(CAN_SPEED_500, &Log::Callback, loopback, port));
    std::this_thread::sleep_for(1s);  // past the first disconnect pause, inside the connect
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(GALDIR_Close());
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string diagnostics = testing::internal::GetCapturedStdout();
    EXPECT_LT(took, 4900ms) << "the close must not wait for the thread kill at 5 s";
    EXPECT_EQ(diagnostics.find("not responding"), std::string::npos) << diagnostics;
    EXPECT_EQ(r->watchdogThread, nullptr);
    net::Close(filler);
    net::Close(listener);
}

}  // namespace
}  // namespace galdir_test
