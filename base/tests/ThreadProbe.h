// A cooperative thread function and what it saw, and a thread state for killing a thread in a
// lock wait, shared by the CThread tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "TestSupport.h"
#include "nuvo_base/Mutex.h"
#include "nuvo_base/Thread.h"

namespace nuvo_base::test {

struct Probe {
    std::atomic<int> turns{0};
    std::atomic<unsigned long> idSeen{0};
    std::atomic<nuvo_base::CThread*> currentSeen{nullptr};
};

// A service-thread loop: one turn per ExitEventSignalled, 1 ms sleep per turn.
inline int Cooperative(nuvo_base::CThreadInfo* info) {
    auto* probe = static_cast<Probe*>(info->data);
    probe->idSeen = nuvo_base::CThread::GetCurrentId();
    probe->currentSeen = nuvo_base::CThread::GetCurrent();
    while (!nuvo_base::ExitEventSignalled(info)) {
        ++probe->turns;
        nuvo_base::CThread::Sleep(1);
    }
    return 42;
}

// A thread that the test keeps in a lock wait (no cancellation point) by holding the lock.
struct BlockedInLock {
    nuvo_base::CCriticalSection section;
    nuvo_base::CMutex mutex;
    bool useMutex = false;
    std::atomic<bool> waiting{false};
    std::atomic<bool> unwoundOrReturned{false};
};

// Sets its flag when destroyed: at the thread function's return, and when a kill unwinds the
// stack, but not when the thread is ended where it stands.
struct UnwindMark {
    std::atomic<bool>& flag;
    ~UnwindMark() { flag = true; }
};

// The thread side: says it is waiting, then takes the lock and lets it go at once.
inline void PassTheLock(BlockedInLock& state) {
    state.waiting = true;
    if (state.useMutex) {
        state.mutex.Wait(nuvo_base::kInfinite);
        state.mutex.Release();
    } else {
        state.section.Lock();
        state.section.Unlock();
    }
}

// The test side: takes (`hold`) or lets go of the lock the thread waits for.
inline void HoldTheLock(BlockedInLock& state, bool hold) {
    if (state.useMutex) {
        if (hold) {
            ASSERT_EQ(state.mutex.Wait(0), eWaitSignalled);
        } else {
            state.mutex.Release();
        }
    } else if (hold) {
        state.section.Lock();
    } else {
        state.section.Unlock();
    }
}

// Holds the lock and starts `thread` (whose function calls PassTheLock), returning once the
// thread sits in the lock wait.
inline void StartIntoTheLockWait(BlockedInLock& state, nuvo_base::CThread& thread) {
    HoldTheLock(state, true);
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return state.waiting.load(); }));
    nuvo_base::CThread::Sleep(20);  // into the lock wait
}

}  // namespace nuvo_base::test
