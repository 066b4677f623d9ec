// CThread: the stop protocol, the state table (start, suspend counting, terminate, kill),
// identifiers and the current-thread slot, with the diagnostic lines captured from stdout.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"
#include "ThreadProbe.h"
#include "nuvo_base/Mutex.h"
#include "nuvo_base/Thread.h"

using nuvo_base::CThread;
using nuvo_base::CThreadInfo;
using nuvo_base::ExitEventSignalled;
using nuvo_base::test::CapturedOutput;
using nuvo_base::test::Cooperative;
using nuvo_base::test::Eventually;
using nuvo_base::test::Probe;

namespace {

// Records the thread's identifier and returns 7 without looking at its exit event.
int ReturnsAtOnce(CThreadInfo* info) {
    static_cast<Probe*>(info->data)->idSeen = CThread::GetCurrentId();
    return 7;
}

// Never checks its exit event and never returns, so only a kill ends it.
int IgnoresExitEvent(CThreadInfo* info) {
    auto* probe = static_cast<Probe*>(info->data);
    for (;;) {
        ++probe->turns;
        CThread::Sleep(1);
    }
}

// Turns stop growing once the thread sits at its pause point (it gets there within its turn).
bool StaysPaused(Probe& probe) {
    // Samples the turn count every 50 ms for up to 5 s; two equal samples in a row count as
    // paused, and a count still rising at the deadline counts as not paused.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int last = probe.turns;
    while (std::chrono::steady_clock::now() < end) {
        usleep(50000);
        const int current = probe.turns;
        if (current == last) return true;
        last = current;
    }
    return false;
}

TEST(Thread, NeverStartedThreadIsKilledSilentlyAndNeverRuns) {
    Probe probe;
    const std::string output = CapturedOutput([&] {
        // Never started: the destructor runs inside the capture and must print nothing, and the
        // function must never run, which leaves idSeen at 0.
        CThread thread(&Cooperative, &probe, false, nullptr, nullptr);
        EXPECT_TRUE(thread.IsThreadActive());  // waiting counts as active
        // No run has finished yet, so the exit code is still −1.
        EXPECT_EQ(thread.GetExitCode(), -1);
    });
    EXPECT_EQ(output, "");
    EXPECT_EQ(probe.idSeen, 0u);
}

TEST(Thread, FunctionThatReturnsByItself) {
    Probe probe;
    const std::string output = CapturedOutput([&] {
        CThread thread(&ReturnsAtOnce, &probe, false, nullptr, nullptr);
        thread.Start();
        ASSERT_TRUE(thread.Join(5000));
        EXPECT_FALSE(thread.IsThreadActive());
        // Once the thread has ended, Join with no wait succeeds at once.
        EXPECT_TRUE(thread.Join(0));
        EXPECT_EQ(thread.GetExitCode(), 7);
        // The identifier goes back to 0 only after the thread has left, which can come slightly
        // after Join returns.
        EXPECT_TRUE(Eventually([&] { return thread.GetId() == 0; }));
    });
    EXPECT_EQ(output, "");
    EXPECT_NE(probe.idSeen, 0u);
    // The function ran on its own thread, not on the test's.
    EXPECT_NE(probe.idSeen, CThread::GetCurrentId());
}

TEST(Thread, RunningThreadKnowsItsObjectAndIdentifier) {
    Probe probe;
    CThread thread(&Cooperative, &probe, true, nullptr, nullptr);  // starts at once
    ASSERT_TRUE(Eventually([&] { return probe.turns > 0; }));
    // From inside its function, GetCurrent names the CThread that runs it.
    EXPECT_EQ(probe.currentSeen, &thread);
    EXPECT_EQ(thread.GetId(), probe.idSeen);
    thread.Terminate(true, 5000);
    EXPECT_EQ(thread.GetExitCode(), 42);
    EXPECT_FALSE(thread.IsThreadActive());
}

TEST(Thread, ThreadIgnoringItsExitEventIsKilledWithTheNamedLine) {
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        Probe probe;
        const std::string name = "Worker";
        // Without a name, the diagnostic line has no "ThreadName:" prefix.
        CThread thread(&IgnoresExitEvent, &probe, false, nullptr, named ? &name : nullptr);
        thread.Start();
        ASSERT_TRUE(Eventually([&] { return probe.turns > 0; }));
        const auto start = std::chrono::steady_clock::now();
        const std::string output = CapturedOutput([&] { thread.Terminate(true, 100); });
        // Terminate waits the full 100 ms for a return before it kills.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(99));
        EXPECT_EQ(output, std::string(named ? "ThreadName: Worker " : "") +
                              "CThread::Terminate(), thread not responding, terminating\n");
        EXPECT_TRUE(thread.IsThreadActive());  // its function never returned
        const int turns = probe.turns;
        usleep(20000);
        EXPECT_EQ(probe.turns, turns);  // it really stopped
        // After the kill the thread stays active, so a short Join fails and prints its own line.
        EXPECT_EQ(CapturedOutput([&] { EXPECT_FALSE(thread.Join(10)); }),
                  "CThread::Join(), thread not responding\n");
    }
}

TEST(Thread, TerminateWithoutWaitThenJoin) {
    Probe probe;
    CThread thread(&Cooperative, &probe, false, nullptr, nullptr);
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return probe.turns > 0; }));
    // Only signals the exit event; Join then waits for Cooperative to return 42.
    thread.Terminate(false, 0);
    EXPECT_TRUE(thread.Join(5000));
    EXPECT_EQ(thread.GetExitCode(), 42);
  // The thread leaves right after its function: then the object takes a new one.
    EXPECT_TRUE(Eventually([&] { return thread.RunProc(&Cooperative, &probe, false); }));
}

// Starts the thread, lets it take turns, then suspends it at its pause point.
bool RunsThenPauses(CThread& thread, Probe& probe) {
    // Suspend takes effect at the thread's pause point within its turn, so StaysPaused gives it
    // time to get there.
    thread.Start();
    if (!Eventually([&] { return probe.turns > 0; })) return false;
    thread.Suspend();
    return StaysPaused(probe);
}

TEST(Thread, SuspendAndStartCount) {
    Probe probe;
    CThread thread(&Cooperative, &probe, false, nullptr, nullptr);
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return probe.turns > 0; }));

    // Suspends are counted: two of them need two Starts before the thread runs again.
    thread.Suspend();
    thread.Suspend();
    thread.Start();
    EXPECT_TRUE(StaysPaused(probe)) << "two Suspends need two Starts";
    thread.Start();
    const int paused = probe.turns;
    EXPECT_TRUE(Eventually([&] { return probe.turns > paused; }));

    // The surplus Start cancels the next Suspend, so the turns go on rising.
    thread.Start();    // one Start too many is remembered ...
    thread.Suspend();  // ... so this Suspend does not pause
    const int now = probe.turns;
    EXPECT_TRUE(Eventually([&] { return probe.turns > now + 5; }));
}

TEST(Thread, ExitRequestSeenAfterPauseAndResume) {
    Probe probe;
    CThread thread(&Cooperative, &probe, false, nullptr, nullptr);
    ASSERT_TRUE(RunsThenPauses(thread, probe));
    // The stop request is set while the thread is paused and is seen in the first turn after Start
    // resumes it.
    thread.Signal();
    thread.Start();
    EXPECT_TRUE(thread.Join(5000));
    EXPECT_EQ(thread.GetExitCode(), 42);
}

TEST(Thread, TerminateOfAPausedThreadKillsItAtOnceWithoutALine) {
    Probe probe;
    CThread thread(&Cooperative, &probe, false, nullptr, nullptr);
    ASSERT_TRUE(RunsThenPauses(thread, probe));
    // A paused thread is ended without the wait and without the "not responding" line, its
    // function never returns, and so the exit code stays −1 and the thread still counts as active.
    EXPECT_EQ(CapturedOutput([&] { thread.Terminate(true, 5000); }), "");
    EXPECT_TRUE(thread.IsThreadActive());
    EXPECT_EQ(thread.GetExitCode(), -1);
}

TEST(Thread, CallerExitEventStopsTheThreadAndStaysTheCallers) {
    Probe probe;
    auto* exitEvent = new nuvo_base::CEvent(false, true);
    {
        // The exit event is supplied by the caller, and Set on it ends Cooperative's loop.
        CThread thread(&Cooperative, &probe, false, exitEvent, nullptr);
        thread.Start();
        ASSERT_TRUE(Eventually([&] { return probe.turns > 0; }));
        exitEvent->Set();
        EXPECT_TRUE(thread.Join(5000));
    }
    // The event outlives the CThread and keeps its state, so the caller deletes it.
    EXPECT_TRUE(exitEvent->IsSet());  // not deleted by the record
    delete exitEvent;
}

TEST(Thread, RunProcRefusesNullFunctionAndASecondThread) {
    Probe probe;
    CThread idle;
    // A null function is refused before any record is made, which leaves the object inactive.
    EXPECT_FALSE(idle.RunProc(nullptr, &probe, false));
    EXPECT_FALSE(idle.IsThreadActive());  // still without record

    ASSERT_TRUE(idle.RunProc(&Cooperative, &probe, true));
    ASSERT_TRUE(Eventually([&] { return probe.turns > 0; }));
    Probe other;
    // The record is still taken by the running thread, so the second function is refused and never
    // runs, as its zero turns show.
    EXPECT_FALSE(idle.RunProc(&Cooperative, &other, true));
    usleep(10000);
    EXPECT_EQ(other.turns, 0);
    idle.Terminate(true, 5000);
    EXPECT_EQ(idle.GetExitCode(), 42);
}

TEST(Thread, SecondRunStartsWithAFreshResult) {
    Probe probe;
    CThread thread;
    ASSERT_TRUE(thread.RunProc(&ReturnsAtOnce, &probe, true));
    ASSERT_TRUE(thread.Join(5000));
    // Retried because the record frees only once the first thread has left; false leaves the new
    // run waiting for Start.
    ASSERT_TRUE(Eventually([&] { return thread.RunProc(&Cooperative, &probe, false); }));
    EXPECT_TRUE(thread.IsThreadActive());
    // The new run resets the result to −1 until it returns.
    EXPECT_EQ(thread.GetExitCode(), -1);
    thread.Start();
    thread.Terminate(true, 5000);
    EXPECT_EQ(thread.GetExitCode(), 42);
}

TEST(Thread, CurrentIsNullOnAForeignThreadUntilInit) {
    std::thread([] {
        // A thread that no CThread created has no current object until Init registers one on it.
        EXPECT_EQ(CThread::GetCurrent(), nullptr);
        CThread registered;
        registered.Init();
        EXPECT_EQ(CThread::GetCurrent(), &registered);
    }).join();
}

TEST(Thread, PriorityAndIdealProcessor) {
    Probe probe;
    CThread thread(&Cooperative, &probe, false, nullptr, nullptr);
  // Lowering a priority is always allowed; raising it may be refused without privileges.
    EXPECT_EQ(CapturedOutput([&] { thread.SetPriority(ePriorityLowest); }), "");
    EXPECT_TRUE(thread.SetIdealProcessor(3));
    thread.Start();
    thread.Terminate(true, 5000);
    EXPECT_EQ(thread.GetExitCode(), 42);
}

TEST(Thread, SchedulerClassTheSystemDoesNotKnowIsRefused) {
    CThread thread;
    // 0x1F0 lies inside the enumeration's value range (a value outside it is undefined) and names no class.
    EXPECT_EQ(CapturedOutput([&] { thread.SetScheduler(static_cast<EThreadScheduler>(0x1F0)); }),
              "CThread::SetScheduler() failed\n");
}

TEST(Thread, ExitEventSignalledTreatsAMissingExitEventAsStop) {
    // With no record at all, ExitEventSignalled answers "stop".
    EXPECT_TRUE(ExitEventSignalled(nullptr));
    nuvo_base::CEvent gone(nuvo_base::Handle{nullptr});
    CThreadInfo record(nullptr, &Cooperative, nullptr, true, &gone);
    bool stop = false;
    // Only the event's own line: an invalid exit event means "stop", not a failure.
    EXPECT_EQ(CapturedOutput([&] { stop = ExitEventSignalled(&record); }),
              "CEvent::Wait() failed, error code :6\n");
    EXPECT_TRUE(stop);
}

}  // namespace

namespace {

// Keeps running 300 ms after it sees the stop request, then returns 9.
int SeesTheStopLate(CThreadInfo* info) {
    auto* probe = static_cast<Probe*>(info->data);
    while (!ExitEventSignalled(info)) {
        ++probe->turns;
        CThread::Sleep(1);
    }
    CThread::Sleep(300);  // winding down after the stop request
    return 9;
}

TEST(Thread, RunProcIsRefusedUntilThePreviousThreadHasEnded) {
    Probe probe;
    CThread thread(&SeesTheStopLate, &probe, false, nullptr, nullptr);
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return probe.turns > 0; }));
    thread.Terminate(false, 0);  // only asks
    Probe second;
    // Refused while the first function winds down after the stop request.
    EXPECT_FALSE(thread.RunProc(&Cooperative, &second, true));
    EXPECT_TRUE(thread.Join(5000));
    EXPECT_EQ(thread.GetExitCode(), 9);  // the first function's result, untouched
    EXPECT_EQ(second.turns, 0);
    // Accepted once the first thread has left, which comes slightly after Join returns.
    EXPECT_TRUE(Eventually([&] { return thread.RunProc(&Cooperative, &second, true); }));
    thread.Terminate(true, 5000);
    EXPECT_EQ(thread.GetExitCode(), 42);
}

}  // namespace
