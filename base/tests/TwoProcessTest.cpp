// Named events, mutexes and semaphores really shared with a second process (the peer program).
#include <gtest/gtest.h>

#include <thread>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "nuvo_base/NuvoCore.h"

using nuvo_base::test::CapturedOutput;
using nuvo_base::test::UniqueName;

namespace {

// Runs the peer to its end; its exit code (0: object existed, 3: it was new, 1: failed).
int RunPeer(const std::string& command, const std::string& name) {
    return nuvo_base::test::RunProgram(NUVO_BASE_PEER, {command, name});
}

bool SegmentExists(const std::string& fullName) { return nuvo_base::test::NamedObjectExists(fullName); }

TEST(TwoProcesses, KernelNamesCarryTheClassPrefixes) {
    const std::string name = UniqueName("Prefix");
    {
        nuvo_base::CEvent event(false, false, &name);
        nuvo_base::CMutex mutex(&name);
        nuvo_base::CSemaphore semaphore(1, &name);
        EXPECT_TRUE(SegmentExists("CEvent" + name));
        EXPECT_TRUE(SegmentExists("base::CMutex::" + name));
        EXPECT_TRUE(SegmentExists("base::CSemaphore" + name));
    }
    EXPECT_FALSE(SegmentExists("CEvent" + name));  // gone with the last holder
}

TEST(TwoProcesses, PeerSetsOurNamedEvent) {
    const std::string name = UniqueName("PeerEvent");
    nuvo_base::CEvent event(false, true, &name);
    EXPECT_EQ(RunPeer("event-set", name), 0);
    EXPECT_EQ(event.Wait(0), eWaitSignalled);
}

TEST(TwoProcesses, PeerTakesAUnitOfOurNamedSemaphore) {
    const std::string name = UniqueName("PeerSemaphore");
    nuvo_base::CSemaphore semaphore(1, &name);
    EXPECT_EQ(RunPeer("semaphore-take", name), 0);
    EXPECT_EQ(semaphore.Wait(0), eWaitTimeout);
}

TEST(TwoProcesses, MutexOfAPeerThatDiedIsReportedAbandonedAndOwned) {
    const std::string name = UniqueName("PeerMutex");
    nuvo_base::CMutex mutex(&name);
    ASSERT_EQ(RunPeer("mutex-abandon", name), 0);
    EXPECT_EQ(CapturedOutput([&] { EXPECT_EQ(mutex.Wait(1000), eWaitFailed); }),
              "CMutex::WaitForMutex() failed\n");
    EWaitResult fromOther = eWaitFailed;
    std::thread([&] { fromOther = mutex.Wait(0); }).join();
    EXPECT_EQ(fromOther, eWaitTimeout);
    mutex.Release();
}

TEST(TwoProcesses, PeerCreatesWhatNobodyHolds) {
  // After the peer's object is gone with the peer, the name is free again.
    const std::string name = UniqueName("PeerAlone");
    EXPECT_EQ(RunPeer("event-set", name), 3);
    EXPECT_EQ(RunPeer("mutex-abandon", name), 3);
    bool existed = true;
    nuvo_base::CEvent event(false, true, &name, &existed);
    EXPECT_FALSE(existed);
    EXPECT_FALSE(event.IsSet());
  // The mutex died with its only holder: a fresh one, neither existing nor abandoned.
    nuvo_base::CMutex mutex(&name, &existed);
    EXPECT_FALSE(existed);
    EXPECT_EQ(mutex.Wait(0), eWaitSignalled);
    mutex.Release();
}

}  // namespace
