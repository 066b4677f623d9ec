// CBarrier: meetings of exactly `count` threads, re-arming, a meeting of one, and many threads
// over many meetings in a row (the alternating gates under load; run it under tsan too).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "nuvo_base/Barrier.h"

using nuvo_base::CBarrier;
using nuvo_base::test::CapturedOutput;
using nuvo_base::test::Eventually;

namespace {

// A thread that enters the barrier once and records that it came out.
class Arrival {
public:
    // The thread starts inside the member initializer and runs at once. A nonzero rearm passes
    // that count to Enter, and zero uses the plain Enter.
    Arrival(CBarrier& barrier, unsigned int rearm = 0)
        : thread_([this, &barrier, rearm] {
              if (rearm) {
                  barrier.Enter(rearm);
              } else {
                  barrier.Enter();
              }
              left_ = true;
          }) {}
    // Joining here makes the vectors' destruction wait for every arrival, so a thread left blocked
    // in the barrier would hang the test at this point.
    ~Arrival() { thread_.join(); }
    bool Left() const { return left_; }

private:
    std::atomic<bool> left_{false};
    // This is declared after left_, so left_ is already built when the thread starts and writes
    // it.
    std::thread thread_;
};

// Sleeps 100 ms, then checks that nobody came out. This only shows that no thread left within that
// window.
bool StaysBlocked(const std::vector<std::unique_ptr<Arrival>>& arrivals) {
    usleep(100000);
    for (const auto& arrival : arrivals)
        if (arrival->Left()) return false;
    return true;
}

bool AllLeave(const std::vector<std::unique_ptr<Arrival>>& arrivals) {
    return Eventually([&] {
        for (const auto& arrival : arrivals)
            if (!arrival->Left()) return false;
        return true;
    });
}

// Three arrivals make one meeting. After it, each of the next group's first two threads must stay
// blocked until the third arrives.
TEST(Barrier, LastOfThreeReleasesTheMeetingAndAFourthStartsTheNext) {
    CBarrier barrier(3);
    std::vector<std::unique_ptr<Arrival>> first;
    first.push_back(std::make_unique<Arrival>(barrier));
    first.push_back(std::make_unique<Arrival>(barrier));
    EXPECT_TRUE(StaysBlocked(first));
    first.push_back(std::make_unique<Arrival>(barrier));
    EXPECT_TRUE(AllLeave(first));

    std::vector<std::unique_ptr<Arrival>> second;
    second.push_back(std::make_unique<Arrival>(barrier));
    EXPECT_TRUE(StaysBlocked(second));
    second.push_back(std::make_unique<Arrival>(barrier));
    EXPECT_TRUE(StaysBlocked(second));
    second.push_back(std::make_unique<Arrival>(barrier));
    EXPECT_TRUE(AllLeave(second));
}

// A default-constructed barrier gets its count from the first Enter(2). A later plain Enter then
// completes that meeting of two.
TEST(Barrier, DefaultBarrierIsArmedByEnterWithACount) {
    CBarrier barrier;
    std::vector<std::unique_ptr<Arrival>> meeting;
    meeting.push_back(std::make_unique<Arrival>(barrier, 2));
    EXPECT_TRUE(StaysBlocked(meeting));
    meeting.push_back(std::make_unique<Arrival>(barrier));
    EXPECT_TRUE(AllLeave(meeting));
}

// Whether the count is one from construction or from Enter(1) on a barrier of five, each of the
// five Enter calls must return without waiting, or the loop hangs.
TEST(Barrier, MeetingOfOneReturnsAtOnceAndWritesNothing) {
    for (bool rearm : {false, true}) {
        CBarrier barrier(rearm ? 5 : 1);
        EXPECT_EQ(CapturedOutput([&] {
                      for (int meeting = 0; meeting < 5; ++meeting) {
                          if (rearm) {
                              barrier.Enter(1);
                          } else {
                              barrier.Enter();
                          }
                      }
                  }),
                  "");
    }
}

TEST(Barrier, ManyThreadsOverManyMeetingsNeverLeaveEarly) {
    constexpr unsigned int kThreads = 8;
    constexpr int kMeetings = 300;
    CBarrier barrier(kThreads);
    // One counter per meeting, starting at zero. Each thread adds one before entering that
    // meeting's Enter.
    std::vector<std::atomic<unsigned int>> arrived(kMeetings);
    std::atomic<int> early{0};
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int meeting = 0; meeting < kMeetings; ++meeting) {
                arrived[meeting].fetch_add(1);
                barrier.Enter();
        // Nobody leaves a meeting before all of it has arrived, and nobody of the next
        // meeting has come out of it yet.
                if (arrived[meeting].load() != kThreads) ++early;
            }
        });
    }
    // If the barrier ever strands a thread, this join never returns rather than failing.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(early, 0);
}

}  // namespace
