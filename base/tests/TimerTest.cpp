// CTimer: periodic and one-shot expiry, zero delay, SetDelay, shared named events, Stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "TestSupport.h"
#include "nuvo_base/Timer.h"

using nuvo_base::CTimer;
using nuvo_base::eOneShot;
using nuvo_base::ePeriodic;
using nuvo_base::test::CapturedOutput;
using nuvo_base::test::UniqueName;
using Clock = std::chrono::steady_clock;

namespace {

TEST(Timer, PeriodicTimerSignalsEveryPeriod) {
    CTimer timer(20);
    const auto start = Clock::now();
    timer.Start(ePeriodic);
    EXPECT_TRUE(timer.IsRunning());
  // Each wake-up takes at least one expiry, and expiry k comes k periods after the start.
    constexpr int kTicks = 6;
    for (int i = 0; i < kTicks; ++i) ASSERT_EQ(timer.WaitForTimerEvent(1000), eWaitSignalled) << i;
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(kTicks * 20 - 1));
    EXPECT_LT(elapsed, std::chrono::milliseconds(kTicks * 20 * 10));  // generous
    EXPECT_EQ(CapturedOutput([&] { timer.Stop(); }), "");
    EXPECT_FALSE(timer.IsRunning());
}

TEST(Timer, OneShotSignalsOnceAndStaysRunning) {
    const std::string output = CapturedOutput([] {
        CTimer timer(15);
        const auto start = Clock::now();
        timer.Start(eOneShot);
        ASSERT_EQ(timer.WaitForTimerEvent(1000), eWaitSignalled);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(14));
        EXPECT_EQ(timer.WaitForTimerEvent(60), eWaitTimeout);
        EXPECT_TRUE(timer.IsRunning());
        EXPECT_EQ(timer.GetType(), eOneShot);
        timer.Stop();  // the expired one-shot cannot be killed: silent
        timer.Start(eOneShot);
        timer.Start(eOneShot);  // restart of a running one-shot
        EXPECT_EQ(timer.WaitForTimerEvent(1000), eWaitSignalled);
    });
    EXPECT_EQ(output, "");
}

TEST(Timer, ZeroDelaySignalsAtOnceWithoutRunning) {
    CTimer timer(0);
    timer.Start(ePeriodic);
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(timer.WaitForTimerEvent(0), eWaitSignalled);
    EXPECT_EQ(timer.WaitForTimerEvent(30), eWaitTimeout);
}

TEST(Timer, SetDelayStoresOnlyWhenStoppedAndRestartsWhenRunning) {
    CTimer timer;
    EXPECT_EQ(timer.GetDelay(), 100u);
    EXPECT_EQ(timer.GetType(), ePeriodic);

    timer.SetDelay(500, eOneShot, false);
    EXPECT_EQ(timer.GetDelay(), 500u);
    EXPECT_EQ(timer.GetType(), ePeriodic);  // type unused when nothing starts
    EXPECT_FALSE(timer.IsRunning());

    timer.SetDelay(10, eOneShot, true);
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(timer.GetType(), eOneShot);
    EXPECT_EQ(timer.WaitForTimerEvent(1000), eWaitSignalled);

    timer.SetDelay(10, ePeriodic, false);  // running (an expired one-shot counts) -> restarts
    EXPECT_EQ(timer.GetType(), ePeriodic);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(timer.WaitForTimerEvent(1000), eWaitSignalled);
}

TEST(Timer, TimersWithTheSameNameShareTheirEvent) {
    const std::string name = UniqueName("TimerShared");
    CTimer first(10, &name);
    CTimer second(1000, &name);
    first.Start(eOneShot);
    EXPECT_EQ(second.WaitForTimerEvent(1000), eWaitSignalled);
    EXPECT_EQ(first.WaitForTimerEvent(0), eWaitTimeout);  // auto-reset: consumed by the other
}

TEST(Timer, EventByHandAndStateKeptAcrossStop) {
    CTimer timer(10);
    EXPECT_EQ(timer.WaitForTimerEvent(50), eWaitTimeout);
    timer.SetTimerEvent();
    EXPECT_EQ(timer.WaitForTimerEvent(0), eWaitSignalled);

    // Expiries merge into one signal while nobody waits, and Stop keeps it. On a loaded machine
    // (or under Wine) the first expiry may come later than the few periods slept: a round without
    // one proves nothing and is tried again.
    bool kept = false;
    for (int round = 0; round < 50 && !kept; ++round) {
        timer.Start(ePeriodic);
        usleep(40000);
        timer.Stop();
        kept = timer.WaitForTimerEvent(0) == eWaitSignalled;
    }
    EXPECT_TRUE(kept);
    EXPECT_EQ(timer.WaitForTimerEvent(40), eWaitTimeout);
    EXPECT_EQ(timer.GetTimerEvent(), timer.GetTimerEvent());
}

TEST(Timer, GetTimeCountsMilliseconds) {
    CTimer timer;
    const unsigned long before = timer.GetTime();
    usleep(30000);
    const unsigned long elapsed = static_cast<std::uint32_t>(timer.GetTime() - before);
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 3000u);
}

TEST(Timer, ManyTimersAtOnceAllExpire) {
    std::vector<std::unique_ptr<CTimer>> timers;
    for (unsigned int i = 1; i <= 20; ++i) {
        timers.push_back(std::make_unique<CTimer>(i));
        timers.back()->Start(i % 2 ? eOneShot : ePeriodic);
    }
    for (auto& timer : timers) EXPECT_EQ(timer->WaitForTimerEvent(1000), eWaitSignalled);
}

}  // namespace
