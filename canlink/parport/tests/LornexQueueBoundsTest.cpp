// The LORNEX queues' limits and the end of waiting: a send beyond the transmit limit fails, a
// frame received beyond the receive limit is dropped and reported, ClearBuffers empties both,
// and a close releases every reader waiting for a frame.
#include "LornexTestRig.h"

#include <atomic>
#include <thread>

using namespace lornex_test;

namespace {

constexpr uint32_t kTransmitLimit = 8192;
constexpr uint32_t kReceiveLimit = 8192;
constexpr uint32_t kNoLimit = 0xFFFFFFFF;

using LornexQueueBounds = Rig;

}  // namespace

TEST(LornexQueueLimits, ASendBeyondTheTransmitLimitFailsUntilTheQueueIsCleared) {
    LORNEX_ClearBuffers();
    const uint8_t data[8] = {};
    for (uint32_t i = 0; i < kTransmitLimit; ++i)
        ASSERT_TRUE(LORNEX_SendStandardMessage(i & 0x7FF, 0, 1, data));
    CANMsg msg{};
    MCPMsg record{};
    EXPECT_FALSE(LORNEX_SendStandardMessage(0x1, 0, 1, data));
    EXPECT_FALSE(LORNEX_SendCANMessage(msg));
    EXPECT_FALSE(LORNEX_SendMCPMessage(&record));
    EXPECT_EQ(LORNEX_GetTXBufferLength(), kTransmitLimit);
    LORNEX_ClearBuffers();
    EXPECT_EQ(LORNEX_GetTXBufferLength(), 0u);
    EXPECT_TRUE(LORNEX_SendCANMessage(msg));
    LORNEX_ClearBuffers();
}

TEST_F(LornexQueueBounds, FramesBeyondTheReceiveLimitAreDroppedAndReported) {
    ASSERT_TRUE(Open(CAN_SPEED_500));
    constexpr uint32_t kBeyond = 20;
    // One frame every 400 port accesses: the controller always has room, only the queue fills.
    std::vector<uint64_t> at;
    for (uint64_t i = 0; i < kReceiveLimit + kBeyond; ++i) at.push_back(1 + 400 * i);
    Arrivals arrivals(at);
    arrivals.Arm(*port_, *chip_);
    ASSERT_TRUE(arrivals.WaitUntilTaken(120000ms));
    EXPECT_EQ(LORNEX_GetRXBufferLength(), kReceiveLimit);
    const auto log = LogCapture::Take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), (std::pair<int32_t, std::string>{11,
                                                           "WARNING: LORNEX - Receive Queue Full, 20 "
                                                           "frames dropped"}));
    // The oldest frames are kept, in bus order.
    CANMsg first{}, last{};
    ASSERT_TRUE(LORNEX_GetCANMessage(&first));
    for (CANMsg m{}; LORNEX_GetCANMessage(&m);) last = m;
    EXPECT_EQ(NumberOf(first), 0u);
    EXPECT_EQ(NumberOf(last), kReceiveLimit - 1);

    // ClearBuffers empties the queue, which takes frames again.
    Arrivals more({1});
    more.Arm(*port_, *chip_);
    ASSERT_TRUE(more.WaitUntilTaken());
    EXPECT_EQ(LORNEX_GetRXBufferLength(), 1u);
    LORNEX_ClearBuffers();
    EXPECT_EQ(LORNEX_GetRXBufferLength(), 0u);
    EXPECT_FALSE(LORNEX_WaitForRxMessage(0));  // no wake-up left for the frames cleared
}

TEST_F(LornexQueueBounds, CloseReleasesEveryWaitingReader) {
    ASSERT_TRUE(Open(CAN_SPEED_250));
    const uint32_t timeouts[] = {kNoLimit, kNoLimit, 600000};
    static std::atomic<int> returned, gotTrue;  // static: a reader left blocked may outlive the test
    returned = 0;
    gotTrue = 0;
    std::vector<std::thread> readers;
    for (uint32_t timeout : timeouts) {
        readers.emplace_back([&, timeout] {
            if (LORNEX_WaitForRxMessage(timeout)) ++gotTrue;
            ++returned;
        });
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(returned.load(), 0);
    LORNEX_Close();
    const bool released = Eventually([&] { return returned.load() == 3; }, 10000ms);
    EXPECT_TRUE(released);
    for (auto& r : readers) {
        // A reader still blocked would hang the test; leave it to the end of the process.
        if (released) {
            r.join();
        } else {
            r.detach();
        }
    }
    EXPECT_EQ(gotTrue.load(), 0);
    // Nothing can arrive on a closed adapter: a wait without limit does not begin.
    EXPECT_FALSE(LORNEX_WaitForRxMessage(kNoLimit));
}
