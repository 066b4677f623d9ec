// A CThread destroyed while its thread sits in a lock wait, which no kill interrupts: the
// destructor waits its full 5 s, reports the failed kill, and leaves the record to the thread,
// which must still find it when it gets the lock (the address sanitizer checks that).
#include <gtest/gtest.h>

#include <atomic>

#include "TestSupport.h"
#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Thread.h"

using nuvo_base::CThread;
using nuvo_base::CThreadInfo;
using nuvo_base::test::CapturedOutput;
using nuvo_base::test::Eventually;

namespace {

struct Blocked {
    nuvo_base::CCriticalSection section;
    std::atomic<bool> waiting{false};
    std::atomic<bool> left{false};
};

int WaitsForTheSection(CThreadInfo* info) {
    auto* state = static_cast<Blocked*>(info->data);
    struct Mark {
        std::atomic<bool>& flag;
        ~Mark() { flag = true; }
    } mark{state->left};
    state->waiting = true;
    state->section.Lock();
    state->section.Unlock();
    while (!nuvo_base::ExitEventSignalled(info)) CThread::Sleep(1);  // touches the record
    return 0;
}

TEST(ThreadOwnerGone, RecordOutlivesTheObjectWhileItsThreadLives) {
    Blocked state;
    state.section.Lock();
    auto* thread = new CThread(&WaitsForTheSection, &state, false, nullptr, nullptr);
    thread->Start();
    ASSERT_TRUE(Eventually([&] { return state.waiting.load(); }));
    usleep(20000);

    EXPECT_EQ(CapturedOutput([&] { delete thread; }),
              "CThread::Terminate(), thread not responding, terminating\n"
              "CThread::Terminate() failed\n");
    state.section.Unlock();
    EXPECT_TRUE(Eventually([&] { return state.left.load(); }));
    usleep(100000);  // the thread frees the record on its way out
}

}  // namespace
