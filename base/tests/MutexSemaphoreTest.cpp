// CMutex and CSemaphore: ownership, abandonment, counting, named sharing, failure lines.
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "nuvo_base/Mutex.h"
#include "nuvo_base/Semaphore.h"

using nuvo_base::CMutex;
using nuvo_base::CSemaphore;
using nuvo_base::test::CapturedOutput;
using nuvo_base::test::UniqueName;

namespace {

// Waits on a new thread, since the owning thread would simply enter again. A successful wait is
// released before the thread ends, so ownership never leaks.
EWaitResult WaitFromOtherThread(CMutex& mutex, unsigned int milliseconds) {
    EWaitResult result = eWaitFailed;
    std::thread([&] {
        result = mutex.Wait(milliseconds);
        if (result == eWaitSignalled) mutex.Release();
    }).join();
    return result;
}

TEST(Mutex, IsRecursiveAndExcludesOtherThreads) {
    CMutex mutex;
    ASSERT_EQ(mutex.Wait(0), eWaitSignalled);
    ASSERT_EQ(mutex.Wait(100), eWaitSignalled);
    mutex.Release();
    // Two Waits and one Release leave the mutex held once by this thread, so the other thread
    // times out until the second Release.
    EXPECT_EQ(WaitFromOtherThread(mutex, 20), eWaitTimeout);
    mutex.Release();
    EXPECT_EQ(WaitFromOtherThread(mutex, 20), eWaitSignalled);
}

TEST(Mutex, AbandonedByAnEndedThreadFailsTheNextWaitWhichOwnsIt) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const std::string name = UniqueName("MutexAbandoned");
        CMutex mutex(named ? &name : nullptr);
        // The thread takes the mutex and ends without releasing it.
        std::thread([&] { ASSERT_EQ(mutex.Wait(0), eWaitSignalled); }).join();

        // The first Wait after that returns eWaitFailed and writes its line, yet it has made this
        // thread the owner.
        const std::string output = CapturedOutput([&] { EXPECT_EQ(mutex.Wait(1000), eWaitFailed); });
        EXPECT_EQ(output, "CMutex::WaitForMutex() failed\n");
        EXPECT_EQ(WaitFromOtherThread(mutex, 0), eWaitTimeout);  // this thread owns it now
        mutex.Release();
        EXPECT_EQ(WaitFromOtherThread(mutex, 0), eWaitSignalled);  // and it works normally again
    }
}

TEST(Mutex, TimedWaitTakesTheMutexOnceItsOwnerReleasesIt) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const std::string name = UniqueName("MutexTimed");
        CMutex mutex(named ? &name : nullptr);
        // Each thread adds 1 only while owning the mutex, so 2 shows that both got their turn and
        // neither lost the other's update.
        int guarded = 0;  // only touched while owning the mutex
        ASSERT_EQ(mutex.Wait(0), eWaitSignalled);
        std::thread waiter([&] {
            ASSERT_EQ(mutex.Wait(10000), eWaitSignalled);
            guarded += 1;
            mutex.Release();
        });
        usleep(50000);  // the waiter sits in its timed wait
        guarded += 1;
        mutex.Release();
        waiter.join();
        // The waiter released the mutex before it was joined, so this thread can take it at once.
        ASSERT_EQ(mutex.Wait(0), eWaitSignalled);
        EXPECT_EQ(guarded, 2);
        mutex.Release();
    }
}

TEST(Mutex, SameNameMeansOneMutex) {
    const std::string name = UniqueName("MutexShared");
    bool firstExisted = true;
    bool secondExisted = false;
    CMutex first(&name, &firstExisted);
    CMutex second(&name, &secondExisted);
    EXPECT_FALSE(firstExisted);
    EXPECT_TRUE(secondExisted);
    ASSERT_EQ(first.Wait(0), eWaitSignalled);
    EWaitResult fromOther = eWaitFailed;
    // second opens the mutex that first created, which this thread owns through first, so another
    // thread's zero wait times out.
    std::thread([&] { fromOther = second.Wait(0); }).join();
    EXPECT_EQ(fromOther, eWaitTimeout);
    first.Release();
}

TEST(Semaphore, DefaultHasOneUnitAndReleaseReturnsThePreviousCount) {
    CSemaphore semaphore;
    EXPECT_EQ(semaphore.Wait(0), eWaitSignalled);
    EXPECT_EQ(semaphore.Wait(0), eWaitTimeout);
    // Release returns the count before it: 0 here, then 1 after adding one unit, which leaves 3
    // units for the three waits below.
    EXPECT_EQ(semaphore.Release(1), 0);
    EXPECT_EQ(semaphore.Release(2), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(semaphore.Wait(0), eWaitSignalled);
    EXPECT_EQ(semaphore.Wait(10), eWaitTimeout);
}

TEST(Semaphore, ReleaseWakesAWaiterAndNamesAreShared) {
    const std::string name = UniqueName("SemaphoreShared");
    bool existed = true;
    CSemaphore first(0, &name, &existed);
    EXPECT_FALSE(existed);
    CSemaphore second(5, &name, &existed);  // opening keeps the first one's count
    EXPECT_TRUE(existed);
    EWaitResult result = eWaitFailed;
    std::thread waiter([&] { result = second.Wait(5000); });
    usleep(10000);
    // first was created with 0 units, so the count before this Release is 0. The woken waiter
    // takes the unit, so the zero wait through first times out.
    EXPECT_EQ(first.Release(1), 0);
    waiter.join();
    EXPECT_EQ(result, eWaitSignalled);
    EXPECT_EQ(first.Wait(0), eWaitTimeout);
}

TEST(Semaphore, FailuresWriteTheirLines) {
    struct Case {
        const char* what;
        std::function<void()> action;
        const char* lines;
    };
    // 300 characters, too long to serve as a name, so creating the mutex fails.
    const std::string tooLong(300, 's');
    const Case cases[] = {
        {"release of zero units",
         [] {
             CSemaphore s;
             EXPECT_EQ(s.Release(0), -1);
         },
         "CSemaphore::~Release() failed\n"},
        {"release beyond the maximum",
         [] {
             // The initial count is the largest int value, so one more unit cannot be added.
             CSemaphore s(0x7FFFFFFF);
             EXPECT_EQ(s.Release(1), -1);
         },
         "CSemaphore::~Release() failed\n"},
        {"negative initial count",
         [] {
             CSemaphore s(-1);
             // Creation fails for a negative count, and every later call writes its own line as
             // well.
             EXPECT_EQ(s.Wait(0), eWaitFailed);
             EXPECT_EQ(s.Release(1), -1);
         },
         "CSemaphore::CSemaphore() failed\nCSemaphore::Wait() failed\nCSemaphore::~Release() failed\n"},
        {"mutex name too long",
         [&] {
             bool existed = true;
             CMutex m(&tooLong, &existed);
             EXPECT_FALSE(existed);
             EXPECT_EQ(m.Wait(0), eWaitFailed);
             m.Release();  // outcome ignored, writes nothing
         },
         "CMutex::CMutex() failed\nCMutex::WaitForMutex() failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each action runs inside CapturedOutput, and its whole output must equal the expected
        // lines.
        EXPECT_EQ(CapturedOutput(c.action), c.lines);
    }
}

}  // namespace
