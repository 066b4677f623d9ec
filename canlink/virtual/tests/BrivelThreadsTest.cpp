// Many senders and receivers on the one loop-back queue at once: every frame arrives exactly
// once, and frames of one sender reach any one receiver in the order they were sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/testing/DispatchReset.h"
#include "nuvarolink/Brivel.h"

namespace {

constexpr int kSenders = 4;
constexpr int kReceivers = 2;
constexpr uint32_t kFramesPerSender = 20000;
constexpr auto kDeadline = std::chrono::seconds(90);

// Sender in the 11-bit part, sequence number in the 18-bit part.
uint32_t FrameId(int sender, uint32_t seq) { return (uint32_t(sender) << 18) | seq; }

TEST(BrivelThreads, FourSendersTwoReceiversLoseAndDuplicateNothing) {
    nuvarolink::test_support::ResetDispatchToUnprepared();
    ASSERT_TRUE(BRIVEL_Open());
    const uint32_t total = kSenders * kFramesPerSender;
    std::atomic<uint32_t> received{0};
    std::atomic<bool> timedOut{false};
    // seen[sender][seq] counts the deliveries of each frame.
    std::vector<std::vector<std::atomic<uint8_t>>> seen(kSenders);
    for (auto& s : seen) s = std::vector<std::atomic<uint8_t>>(kFramesPerSender);
    std::atomic<int> outOfOrder{0};

    std::vector<std::thread> threads;
    for (int r = 0; r < kReceivers; ++r) {
        threads.emplace_back([&, r] {
            std::vector<int64_t> lastSeq(kSenders, -1);
            const auto end = std::chrono::steady_clock::now() + kDeadline;
            while (received.load() < total) {
                if (std::chrono::steady_clock::now() > end) {
                    timedOut = true;
                    return;
                }
                if (!BRIVEL_WaitForRxMessage(20)) continue;
                CANMsg m{};
                // Alternate the receive functions: they share one queue.
                uint8_t ext, rtr, dlc, data[8];
                uint32_t id = 0;
                bool got =
                    (r == 0) ? BRIVEL_GetCANMessage(&m) : BRIVEL_GetMessage29(&ext, &id, &rtr, &dlc, data);
                while (got) {
                    if (r == 0) id = m.Id29;
                    const int sender = int(id >> 18);
                    const uint32_t seq = id & 0x3FFFF;
                    if (sender < kSenders && seq < kFramesPerSender) {
                        seen[sender][seq].fetch_add(1);
                        if (int64_t(seq) <= lastSeq[sender]) outOfOrder.fetch_add(1);
                        lastSeq[sender] = seq;
                    }
                    received.fetch_add(1);
                    got = (r == 0) ? BRIVEL_GetCANMessage(&m)
                                   : BRIVEL_GetMessage29(&ext, &id, &rtr, &dlc, data);
                }
            }
        });
    }
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([s] {
            const uint8_t data[8] = {uint8_t(s)};
            for (uint32_t seq = 0; seq < kFramesPerSender; ++seq) {
                // Mix the send functions: two senders whole records, two from identifier parts.
                if (s % 2 == 0) {
                    CANMsg m{};
                    m.Extended = 1;
                    m.Id11 = uint16_t(s);
                    m.Id18 = seq;
                    m.Id29 = FrameId(s, seq);
                    while (!BRIVEL_SendCANMessage(m)) std::this_thread::yield();  // full: receivers lag
                } else {
                    while (!BRIVEL_SendExtendedMessage29(FrameId(s, seq), 0, 1, data))
                        std::this_thread::yield();
                }
            }
        });
    }
    for (auto& t : threads) t.join();

    EXPECT_FALSE(timedOut.load());
    EXPECT_EQ(received.load(), total);
    EXPECT_EQ(outOfOrder.load(), 0);
    int missing = 0, duplicated = 0;
    for (auto& s : seen) {
        for (auto& count : s) {
            missing += count.load() == 0;
            duplicated += count.load() > 1;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(BRIVEL_GetRXBufferLength(), 0u);
    BRIVEL_Close();
}

}  // namespace
