// CEvent: reset modes, IsSet, waking a waiter, named sharing, duplication, failure lines.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "TestSupport.h"
#include "nuvo_base/Event.h"

using nuvo_base::CEvent;
using nuvo_base::kInfinite;
using nuvo_base::test::CapturedOutput;
using nuvo_base::test::UniqueName;

namespace {

TEST(Event, DefaultIsAutoResetAndNotSignalled) {
    CEvent event;
    EXPECT_EQ(event.Wait(0), eWaitTimeout);
    ASSERT_TRUE(event.Set());
    EXPECT_EQ(event.Wait(0), eWaitSignalled);
    EXPECT_EQ(event.Wait(0), eWaitTimeout);  // exactly one wait per Set
}

TEST(Event, IsSetConsumesAutoResetButNotManualReset) {
    // The first argument is the initial state, and the second makes the event stay set, as the two
    // objects here show. IsSet acts as a zero-time wait, so it clears an auto-reset event.
    CEvent autoReset(true, false);
    EXPECT_TRUE(autoReset.IsSet());
    EXPECT_FALSE(autoReset.IsSet());

    CEvent manualReset(true, true);
    EXPECT_TRUE(manualReset.IsSet());
    EXPECT_TRUE(manualReset.IsSet());
    ASSERT_TRUE(manualReset.Reset());
    EXPECT_FALSE(manualReset.IsSet());
}

TEST(Event, TimedWaitTimesOutAndSetWakesAWaitingThread) {
    CEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Wait(30), eWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));

    EWaitResult result = eWaitFailed;
    std::thread waiter([&] { result = event.Wait(kInfinite); });
    usleep(10000);
    // Even if Set comes before the thread waits, the auto-reset event stays signalled until that
    // one wait takes it, so the result is eWaitSignalled either way.
    event.Set();
    waiter.join();
    EXPECT_EQ(result, eWaitSignalled);
}

TEST(Event, SameNameMeansOneObjectUnnamedNeverExists) {
    const std::string name = UniqueName("EventTest");
    // The flags start at the opposite of what is expected, so each one must be written by its
    // constructor.
    bool firstExisted = true;
    bool secondExisted = false;
    CEvent first(false, true, &name, &firstExisted);
    CEvent second(false, true, &name, &secondExisted);
    EXPECT_FALSE(firstExisted);
    EXPECT_TRUE(secondExisted);
    first.Set();
    // A Set through one object is seen through the other, and a Reset through the second clears
    // the first, so both name one event.
    EXPECT_TRUE(second.IsSet());
    second.Reset();
    EXPECT_FALSE(first.IsSet());

    bool unnamedExisted = true;
    CEvent unnamed(false, false, nullptr, &unnamedExisted);
    EXPECT_FALSE(unnamedExisted);
}

TEST(Event, NameIsFreedWithItsLastHolder) {
    const std::string name = UniqueName("EventLifetime");
    bool existed = true;
    {
        // first is created signalled and is destroyed at the closing brace.
        CEvent first(true, true, &name, &existed);
        EXPECT_FALSE(existed);
    }
    CEvent again(false, true, &name, &existed);
    EXPECT_FALSE(existed);
    EXPECT_FALSE(again.IsSet());  // a new object, not the old signalled one
}

TEST(Event, NamesWithPathCharactersStayNames) {
    // Slashes, dots, a space and non-ASCII bytes all stay part of one name that both objects
    // share.
    const std::string name = UniqueName("../../tmp/x y/\xC3\xA9");
    bool existed = true;
    CEvent first(false, true, &name, &existed);
    ASSERT_NE(first.GetHandle(), nullptr);
    CEvent second(false, true, &name, &existed);
    EXPECT_TRUE(existed);
    first.Set();
    EXPECT_TRUE(second.IsSet());
}

TEST(Event, DuplicatedHandleSharesTheEventAndOutlivesTheOriginal) {
    auto original = std::make_unique<CEvent>(false, true);
    // Constructing from a handle makes a new handle to the same event, which stays usable after
    // the original object is gone.
    CEvent duplicate(original->GetHandle());
    ASSERT_NE(duplicate.GetHandle(), nullptr);
    EXPECT_NE(duplicate.GetHandle(), original->GetHandle());
    original->Set();
    original.reset();
    EXPECT_TRUE(duplicate.IsSet());
}

TEST(Event, FailuresWriteTheirLinesAndReturnFailureValues) {
    std::string output = CapturedOutput([] {
        CEvent broken(nuvo_base::Handle{nullptr});
        // A null handle cannot be duplicated, so each call then fails and writes its line. IsSet
        // goes through Wait, which is why the Wait line appears twice.
        EXPECT_EQ(broken.GetHandle(), nullptr);
        EXPECT_FALSE(broken.Set());
        EXPECT_FALSE(broken.Reset());
        EXPECT_EQ(broken.Wait(0), eWaitFailed);
        EXPECT_FALSE(broken.IsSet());
    });  // the destructor of a handle-less event writes nothing
    EXPECT_EQ(output,
              "Event handle duplication failed! Error code: 6\n"
              "CEvent::Set() failed\n"
              "CEvent::Reset() failed\n"
              "CEvent::Wait() failed, error code :6\n"
              "CEvent::Wait() failed, error code :6\n");

    const std::string tooLong(300, 'n');
    output = CapturedOutput([&] {
        bool existed = true;
        // A 300-character name makes creation fail with one line and no handle, and existed is set
        // to false.
        CEvent unnamedFails(false, false, &tooLong, &existed);
        EXPECT_EQ(unnamedFails.GetHandle(), nullptr);
        EXPECT_FALSE(existed);
    });
    EXPECT_EQ(output, "CEvent::CEvent() failed\n");
}

}  // namespace
