// CTimer in a forked child: the timer service thread does not survive fork, so the child must
// get its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nuvo_base/Timer.h"

using nuvo_base::CTimer;
using nuvo_base::eOneShot;
using nuvo_base::ePeriodic;

namespace {

TEST(Timer, ForkedChildGetsAWorkingTimerService) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer forbids new threads after a multi-threaded fork";
#endif
    CTimer parentTimer(5);
    parentTimer.Start(ePeriodic);  // the service thread runs in the parent
    ASSERT_EQ(parentTimer.WaitForTimerEvent(1000), eWaitSignalled);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CTimer timer(5);
        timer.Start(eOneShot);
        _exit(timer.WaitForTimerEvent(2000) == eWaitSignalled ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
