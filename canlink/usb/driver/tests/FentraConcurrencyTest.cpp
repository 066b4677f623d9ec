// The FENTRA message and configuration functions called from several threads at once while
// the service threads run: nothing lost, nothing duplicated, received frames in bus order.
#include <algorithm>
#include <atomic>
#include <set>

#include "FentraSimBench.h"

namespace fentra_test {
namespace {

using Concurrency = SimBench;

// Two sender threads queue 300 numbered standard frames each while a bus node sends 400 extended
// frames. A receiver thread drains the driver's queue, and a third thread keeps polling counters,
// queue lengths and a register. The checks require every frame to arrive exactly once and received
// frames to stay in bus order.
TEST_F(Concurrency, MessageFunctionsFromSeveralThreads) {
    auto sim = Plug("A");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(1000, true, &Log::Callback, 0));
    ASSERT_TRUE(Running(*sim));
    // A lost answer still counts as a time-out; a late one on a loaded machine does not.
    FENTRA_SetTimeout(5000);
    Peer peer(bus_, 1000);
    constexpr int kPerSender = 300;
    constexpr int kFromBus = 400;

    std::atomic<bool> done{false};
    auto sender = [](uint16_t id) {
        for (int i = 0; i < kPerSender; ++i) {
            const uint8_t data[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
            // For i = 0, 50, …, 250 the frame is a priority send: 6 of each sender's 300 frames.
            if (i % 50 == 0)
                FENTRA_SendPriorityStandardMessage(id, 0, 2, data);
            else
                FENTRA_SendStandardMessage(id, 0, 2, data);
            if (i % 16 == 0) std::this_thread::sleep_for(1ms);
        }
    };
    std::vector<CANMsg> received;
    std::thread receiver([&] {
        const auto end = std::chrono::steady_clock::now() + 20s;
        // The loop stops after 400 frames or 20 s; a shortfall then fails the size assertion after
        // the join.
        while (received.size() < kFromBus && std::chrono::steady_clock::now() < end) {
            CANMsg m{};
            if (FENTRA_GetCANMessage(&m))
                received.push_back(m);
            else
                FENTRA_WaitForRxMessage(10);
        }
    });
    std::thread configurer([&] {
        // `done` is set only after the senders, the receiver and the bus wait have finished, so
        // the polling overlaps all of the traffic.
        while (!done) {
            UsbStatistics s{};
            FENTRA_GetStatistics(&s);
            FENTRA_GetTEC();
            FENTRA_GetTXBufferLength();
            FENTRA_GetRXBufferLength();
            uint8_t v = 0;
            FENTRA_ReadReg(6, &v);
            FENTRA_GetTransmitErrors();
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread s1(sender, 0x100), s2(sender, 0x200);
    for (int i = 0; i < kFromBus; ++i) {
        peer.Send(Extended(0x10000 + static_cast<uint32_t>(i), {1}));
        if (i % 20 == 0) std::this_thread::sleep_for(1ms);
    }
    s1.join();
    s2.join();
    receiver.join();
    // The senders returning only means their frames are queued, so this waits for all 600 to reach
    // the bus node.
    const auto onBus = peer.WaitFor(2 * kPerSender, 20s);
    done = true;
    configurer.join();

    ASSERT_EQ(received.size(), static_cast<size_t>(kFromBus));
    // The i-th received frame must carry 0x10000 + i, which proves that bus order survived the
    // concurrent getters.
    for (int i = 0; i < kFromBus; ++i) EXPECT_EQ(received[static_cast<size_t>(i)].Id29, 0x10000u + i);
    ASSERT_EQ(onBus.size(), static_cast<size_t>(2 * kPerSender));
    std::set<std::pair<int, int>> seen;
    for (const auto& m : onBus) seen.insert({m.Id11, m.Data[0] << 8 | m.Data[1]});
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kPerSender)) << "duplicates on the bus";
    UsbStatistics s{};
    FENTRA_GetStatistics(&s);
    EXPECT_EQ(s.FramesReceived, static_cast<uint32_t>(kFromBus));
    EXPECT_EQ(s.Timeouts, 0u);
}

}  // namespace
}  // namespace fentra_test
