// CThread's kill on Windows: TerminateThread ends a thread wherever it is, also in a lock wait,
// at once and without unwinding its stack; the record is free for the next run right away.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"
#include "ThreadProbe.h"
#include "nuvo_base/Mutex.h"
#include "nuvo_base/Thread.h"

using nuvo_base::CThread;
using nuvo_base::CThreadInfo;
using namespace nuvo_base::test;  // the shared probes and lock-wait state

namespace {

// Returns as soon as it has had the lock: no wait for its exit event.
int WaitsForALock(CThreadInfo* info) {
    auto* state = static_cast<BlockedInLock*>(info->data);
    UnwindMark mark{state->unwoundOrReturned};
    PassTheLock(*state);
    return 5;
}

TEST(Thread, KillEndsAThreadInALockWaitAtOnce) {
    for (bool useMutex : {false, true}) {
        SCOPED_TRACE(useMutex ? "CMutex::Wait" : "CCriticalSection::Lock");
        BlockedInLock state;
        state.useMutex = useMutex;
        const std::string name = "Locked";
        CThread thread(&WaitsForALock, &state, false, nullptr, &name);
        ASSERT_NO_FATAL_FAILURE(StartIntoTheLockWait(state, thread));

        EXPECT_EQ(CapturedOutput([&] { thread.Terminate(true, 100); }),
                  "ThreadName: Locked CThread::Terminate(), thread not responding, terminating\n");
        EXPECT_FALSE(state.unwoundOrReturned);  // ended where it stood, nothing unwound

    // The thread is gone, so the record takes the next run at once.
        Probe next;
        EXPECT_TRUE(thread.RunProc(&Cooperative, &next, true));
        EXPECT_TRUE(Eventually([&] { return next.turns.load() > 0; }));
        thread.Terminate(true, 5000);
        EXPECT_EQ(thread.GetExitCode(), 42);

    // The lock still works for the threads that remain.
        if (useMutex) {
            state.mutex.Release();
            EWaitResult fromOther = eWaitFailed;
            std::thread([&] {
                fromOther = state.mutex.Wait(1000);
                if (fromOther == eWaitSignalled) state.mutex.Release();
            }).join();
            EXPECT_EQ(fromOther, eWaitSignalled);
        } else {
            state.section.Unlock();
            std::atomic<bool> entered{false};
            std::thread([&] {
                state.section.Lock();
                entered = true;
                state.section.Unlock();
            }).join();
            EXPECT_TRUE(entered);
        }
    }
}

}  // namespace

// Threads killed right after their creation, never started (many, as the start-up is short): a
// kill that caught one in the system's thread start-up would leave the loader lock held, and no
// later thread could start (nor, under Wine, the process end).
TEST(Thread, KillsRightAfterCreationLeaveLaterThreadsStarting) {
    Probe probe;
    for (int i = 0; i < 200; ++i) {
        CThread never(&Cooperative, &probe, false, nullptr, nullptr);
        never.Terminate(true, 0);
    }
    EXPECT_EQ(probe.turns, 0);
    CThread later(&Cooperative, &probe, true, nullptr, nullptr);
    EXPECT_TRUE(Eventually([&] { return probe.turns > 0; }));
    later.Terminate(true, 5000);
    EXPECT_TRUE(later.Join(5000));
}
