// CThread's kill where the POSIX backend's cancellation decides the outcome: a thread in a lock
// wait (no cancellation point) outlives the kill until the lock is free, and a thread killed
// inside another thread's Terminate unwinds and leaves that thread's lock free.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"
#include "ThreadProbe.h"
#include "nuvo_base/Mutex.h"
#include "nuvo_base/Thread.h"

using nuvo_base::CThread;
using nuvo_base::CThreadInfo;
using nuvo_base::ExitEventSignalled;
using namespace nuvo_base::test;  // the shared probes and lock-wait state

namespace {

// Stays in a lock wait (no cancellation point) until the test lets go, then waits for its exit
// event.
int WaitsForALock(CThreadInfo* info) {
    auto* state = static_cast<BlockedInLock*>(info->data);
    UnwindMark mark{state->unwoundOrReturned};
    PassTheLock(*state);
    while (!ExitEventSignalled(info)) CThread::Sleep(1);
    return 5;
}

TEST(Thread, KillThatCannotEndAThreadInALockWaitIsReportedAsAFailure) {
    for (bool useMutex : {false, true}) {
        SCOPED_TRACE(useMutex ? "CMutex::Wait" : "CCriticalSection::Lock");
        BlockedInLock state;
        state.useMutex = useMutex;
        const std::string name = "Locked";
        CThread thread(&WaitsForALock, &state, false, nullptr, &name);
        ASSERT_NO_FATAL_FAILURE(StartIntoTheLockWait(state, thread));

        const std::string output = CapturedOutput([&] { thread.Terminate(true, 100); });
        EXPECT_EQ(output,
                  "ThreadName: Locked CThread::Terminate(), thread not responding, terminating\n"
                  "ThreadName: Locked CThread::Terminate() failed\n");
        EXPECT_FALSE(state.unwoundOrReturned);
    // Still there: no second thread function may start on its record.
        Probe other;
        EXPECT_FALSE(thread.RunProc(&Cooperative, &other, true));

    // Let go: the pending kill takes the thread at its next wait.
        HoldTheLock(state, false);
        EXPECT_TRUE(Eventually([&] { return state.unwoundOrReturned.load(); }));
        EXPECT_TRUE(Eventually([&] { return thread.RunProc(&Cooperative, &other, true); }));
        thread.Terminate(true, 5000);
        EXPECT_EQ(thread.GetExitCode(), 42);
    }
}

// Ignores its exit event until the test releases it.
struct Stubborn {
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
};

int IgnoresTheStopUntilReleased(CThreadInfo* info) {
    auto* state = static_cast<Stubborn*>(info->data);
    state->running = true;
    while (!state->release) CThread::Sleep(1);
    return 0;
}

struct Stopper {
    CThread* target;
    std::atomic<bool> stopping{false};
};

int StopsAnotherThread(CThreadInfo* info) {
    auto* stopper = static_cast<Stopper*>(info->data);
    stopper->stopping = true;
    stopper->target->Terminate(true, 5000);  // killed in here, holding the target's lock
    return 0;
}

TEST(Thread, ThreadKilledInsideAnotherThreadsTerminateLeavesItsLockFree) {
    Stubborn stubborn;
    auto* target = new CThread(&IgnoresTheStopUntilReleased, &stubborn, false, nullptr, nullptr);
    target->Start();
    ASSERT_TRUE(Eventually([&] { return stubborn.running.load(); }));

    Stopper stopper{target};
    {
        CThread killed(&StopsAnotherThread, &stopper, false, nullptr, nullptr);
        killed.Start();
        ASSERT_TRUE(Eventually([&] { return stopper.stopping.load(); }));
        usleep(50000);  // into the wait of the target's Terminate
        CapturedOutput([&] { killed.Terminate(true, 100); });
    }

  // Every operation that takes the target's lock must still get it.
    std::atomic<bool> done{false};
    std::thread([&] {
        target->Suspend();
        target->Start();
        done = true;
    }).detach();
    const bool lockFree = Eventually([&] { return done.load(); }, std::chrono::milliseconds(3000));
    EXPECT_TRUE(lockFree) << "the target's lock stayed held";
    stubborn.release = true;
    if (lockFree) delete target;  // a held lock would hang the destructor: leave it then
}

}  // namespace
