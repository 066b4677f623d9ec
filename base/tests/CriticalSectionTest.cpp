// CCriticalSection: recursion, TryLock from another thread, Wait acquiring by polling.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"
#include "nuvo_base/CriticalSection.h"

using nuvo_base::CCriticalSection;

namespace {

// The attempt runs on another thread because the owner itself may always enter again. It unlocks
// at once when it got in, so the section is left as it was.
bool TryFromOtherThread(CCriticalSection& section) {
    bool entered = false;
    std::thread([&] {
        entered = section.TryLock();
        if (entered) section.Unlock();
    }).join();
    return entered;
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreadsUntilFullyLeft) {
    CCriticalSection section;
    section.Lock();
    EXPECT_TRUE(section.TryLock());  // owner enters again
    section.Unlock();
    EXPECT_FALSE(TryFromOtherThread(section));  // still held once
    section.Unlock();
    EXPECT_TRUE(TryFromOtherThread(section));
}

TEST(CriticalSection, WaitAcquiresOnceTheOwnerLeaves) {
    CCriticalSection section;
    std::atomic<bool> acquired{false};
    section.Lock();
    std::thread waiter([&] {
        section.Wait();
        acquired = true;
        section.Unlock();
    });
    // 20 ms lets the waiter reach Wait; acquired still being false shows that Wait does not return
    // while the main thread holds the section.
    usleep(20000);
    EXPECT_FALSE(acquired);
    section.Unlock();
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(section.TryLock());
    section.Unlock();
}

// A derived class decides through TryLock what Wait waits for.
class Gate : public CCriticalSection {
public:
    std::atomic<int> attempts{0};
    bool TryLock() override { return ++attempts >= 3; }
};

TEST(CriticalSection, WaitPollsTheOverriddenTryLock) {
    Gate gate;
    CCriticalSection& asBase = gate;
    // Called through the base reference, Wait keeps calling the overriding TryLock and stops at
    // the first true, which is the third call, so attempts ends at 3.
    asBase.Wait();
    EXPECT_EQ(gate.attempts, 3);
}

}  // namespace
