// Pump loop and session: order of work per pass, pauses, repetition, stop and restart rules.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ketrion/PumpSession.h"
#include "ketrion/test_support/RecordingLink.h"
#include "ketrion/test_support/ScriptedEngine.h"
#include "nuvo_test_support/Eventually.h"

namespace ketrion {
namespace {

using namespace std::chrono_literals;
using test_support::Frame;
using test_support::RecordingLink;
using test_support::ScriptedEngine;

using nuvo::test_support::Eventually;

TEST(PumpThread, DrainsReceivedFramesBeforeAskingForTheNextFrame) {
    ScriptedEngine engine;
    // Both steps have no pause. The frames queued before Start must all reach ProcessFrame in the
    // first pass, before the first NextFrame.
    engine.script = {{Frame(0x81), 0}, {Frame(0x82), 0}};
    RecordingLink link;
    link.Inject(Frame(0x82));
    link.Inject(Frame(0x83));
    PumpThread pump(engine, link);
    ASSERT_TRUE(pump.Start());
    ASSERT_TRUE(Eventually([&] { return engine.Position() == 2; }));
    pump.Stop();
    const auto log = engine.Log();
    ASSERT_GE(log.size(), 4u);
    // The log prints Data[0] in decimal, so 0x82 is 130, 0x83 is 131 and 0x81 is 129.
    EXPECT_EQ(log[0], "rx 130");
    EXPECT_EQ(log[1], "rx 131");
    EXPECT_EQ(log[2], "next 129");
    EXPECT_EQ(link.Sent().size(), 2u);
    EXPECT_EQ(pump.Counters().framesReceived, 2u);
    EXPECT_EQ(pump.Counters().readBackAnswers, 1u);  // the 0x82 frame; 0x83 answers nothing
}

TEST(PumpThread, KeepsThePauseTheEngineAsksForAfterAFrame) {
    ScriptedEngine engine;
    // The first frame asks for 300 ms before the next one may be taken.
    engine.script = {{Frame(0x80), 300}, {Frame(0x81), 0}};
    RecordingLink link;
    PumpThread pump(engine, link);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump.Start());
    ASSERT_TRUE(Eventually([&] { return engine.Position() == 2; }));
    // Lower bound only: the second frame may not leave before the pause has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    pump.Stop();
}

TEST(PumpThread, SendsARepetitionAtOnceAndCountsIt) {
    ScriptedEngine engine;
    RecordingLink link;
    PumpThread pump(engine, link);
    ASSERT_TRUE(pump.Start());
    // The script is empty, so the only frame the pump can send is the engine's resend frame,
    // Frame(0x82).
    engine.ArmResend();
    ASSERT_TRUE(Eventually([&] { return link.Sent().size() == 1; }));
    pump.Stop();
    EXPECT_EQ(link.Sent()[0].Data[0], 0x82);
    EXPECT_EQ(pump.Counters().framesResent, 1u);
    // 0x82 is not the reboot command, so the resend must not set rebootSent.
    EXPECT_FALSE(pump.Counters().rebootSent);
}

TEST(PumpThread, NotesTheRebootCommand) {
    ScriptedEngine engine;
    // A single reboot frame (0x84 on the default identifier 835); rebootSent is set under the
    // mutex before the 10 ms pause starts.
    engine.script = {{Frame(0x84), 10}};
    RecordingLink link;
    PumpThread pump(engine, link);
    ASSERT_TRUE(pump.Start());
    ASSERT_TRUE(Eventually([&] { return pump.Counters().rebootSent; }));
    pump.Stop();
}

TEST(PumpThread, RebootCommandIsRecognisedOnlyOnTheBootloaderIdentifier) {
    EXPECT_TRUE(IsRebootCommand(Frame(0x84)));
    // The same command on identifier 836 does not count, and neither does another command on 835.
    EXPECT_FALSE(IsRebootCommand(Frame(0x84, 836)));
    EXPECT_FALSE(IsRebootCommand(Frame(0x82)));
}

TEST(PumpThread, StopCutsTheLongPreparationPauseShort) {
    ScriptedEngine engine;
    // The first frame asks for 8000 ms. Stop must wake the wait in Pause through the condition
    // variable instead of waiting out the pause.
    engine.script = {{Frame(0x80), 8000}, {Frame(0x81), 0}};
    RecordingLink link;
    PumpThread pump(engine, link);
    ASSERT_TRUE(pump.Start());
    ASSERT_TRUE(Eventually([&] { return pump.InPause(); }));
    const auto start = std::chrono::steady_clock::now();
    pump.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);
    EXPECT_FALSE(pump.IsRunning());
    // Position 1 means the second frame was never taken: the loop checks the stop request before
    // asking for more.
    EXPECT_EQ(engine.Position(), 1u);  // nothing was sent after the stop request
}

TEST(PumpThread, AnIdlePumpNapsInsteadOfSpinning) {
    ScriptedEngine engine;
    RecordingLink link;
    PumpThread pump(engine, link);
    ASSERT_TRUE(pump.Start());
    // The first 100 ms carry the loop past its 5 ms spin window, so the measured half second is
    // all napping. About 500 passes is expected.
    std::this_thread::sleep_for(100ms);
    const uint64_t before = engine.Passes();
    std::this_thread::sleep_for(500ms);
    const uint64_t passes = engine.Passes() - before;
    pump.Stop();
    // About one pass per millisecond; a spinning loop makes hundreds of thousands.
    EXPECT_LT(passes, 2000u);
    EXPECT_GT(passes, 10u);
}

TEST(PumpThread, NeverTwoPumpsAtOnce) {
    ScriptedEngine engineA, engineB;
    RecordingLink link;
    // Two pumps share one link, so the second is refused by the live-link set.
    PumpThread a(engineA, link), b(engineB, link);
    ASSERT_TRUE(a.Start());
    // A pump whose thread is still joinable refuses to start again.
    EXPECT_FALSE(a.Start());
    EXPECT_FALSE(b.Start());
    EXPECT_EQ(PumpThread::LiveCount(), 1);
    a.Stop();
    // Stop joins the thread, and the thread releases the link before it ends, so the count is
    // already 0 here.
    EXPECT_EQ(PumpThread::LiveCount(), 0);
    EXPECT_TRUE(b.Start());
    b.Stop();
    // After the join the thread is no longer joinable, so the same object may start again.
    EXPECT_TRUE(a.Start());  // a stopped pump can run again
}

TEST(PumpThread, PumpsOnDifferentLinksRunSideBySide) {
    ScriptedEngine engineA, engineB;
    RecordingLink linkA, linkB;
    PumpThread a(engineA, linkA), b(engineB, linkB);
    ASSERT_TRUE(a.Start());
    EXPECT_TRUE(b.Start());
    EXPECT_EQ(PumpThread::LiveCount(), 2);
    // A third pump on linkA while a still holds it.
    PumpThread onA(engineB, linkA);
    EXPECT_FALSE(onA.Start());  // still one pump per link
    a.Stop();
    b.Stop();
    EXPECT_EQ(PumpThread::LiveCount(), 0);
}

TEST(AdapterChoiceFromCommandLine, Forms) {
    struct Case {
        const char* commandLine;
        AdapterChoice expected;
    };
    // Only a dash in the very first place selects by serial; the text after it is kept as it is,
    // spaces included.
    const Case cases[] = {
        {"-", {true, ""}},  {"-A1B2 C3", {true, "A1B2 C3"}}, {"-FT123", {true, "FT123"}},
        {"", {false, "0"}}, {"FT123", {false, "0"}},         {" -FT123", {false, "0"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdapterChoiceFromCommandLine(c.commandLine), c.expected) << c.commandLine;
}

TEST(PumpSession, OpenStartsThePumpOnlyWhenTheAdapterOpened) {
    // Runs the same checks for an adapter that opens and one that refuses.
    for (bool opens : {true, false}) {
        ScriptedEngine engine;
        RecordingLink link;
        link.openResult = opens;
        // A null log: the double calls the log only when one is given.
        PumpSession session(engine, link, nullptr);
        EXPECT_EQ(session.Open({true, "S1"}), opens);
        EXPECT_EQ(session.Pump().IsRunning(), opens);
        session.Shutdown();
        const std::vector<std::string> withClose = {"choose serial S1", "open", "close"};
        const std::vector<std::string> withoutClose = {"choose serial S1", "open"};
        // Shutdown closes only if an open ever succeeded, so a refused open leaves no close.
        EXPECT_EQ(link.Calls(), opens ? withClose : withoutClose);
    }
}

TEST(PumpSession, ReopenStopsThePumpBeforeClosingAndStartsANewOne) {
    ScriptedEngine engine;
    engine.script = {{Frame(0x80), 8000}};
    RecordingLink link;
    PumpSession session(engine, link, nullptr);
    ASSERT_TRUE(session.Open({false, "0"}));
    // Waits until the pump is in the 8000 ms pause, so Reopen has to cut it short.
    ASSERT_TRUE(Eventually([&] { return session.Pump().InPause(); }));
    ASSERT_TRUE(session.Reopen({false, "0"}));
    EXPECT_TRUE(session.Pump().IsRunning());
    EXPECT_EQ(PumpThread::LiveCount(), 1);
    // The first close is Reopen closing the open adapter. It then chooses, closes once more before
    // opening, and starts a new pump on the same link.
    const std::vector<std::string> expected = {"choose device 0", "open",  "close",
                                               "choose device 0", "close", "open"};
    EXPECT_EQ(link.Calls(), expected);

    // A refused open leaves no pump: it is not started and the link is released from the live set.
    link.openResult = false;
    EXPECT_FALSE(session.Reopen({false, "0"}));
    EXPECT_FALSE(session.Pump().IsRunning());
    EXPECT_EQ(PumpThread::LiveCount(), 0);
}

// "Open FENTRA" during the preparation pause: the device is still erasing, so the restarted pump
// keeps what is left of the pause before the first write.
TEST(PumpSession, ReopenKeepsWhatIsLeftOfThePause) {
    ScriptedEngine engine;
    // The first frame's 1500 ms pause is still running when Reopen stops the pump.
    engine.script = {{Frame(0x80), 1500}, {Frame(0x81), 0}};
    RecordingLink link;
    PumpSession session(engine, link, nullptr);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.Open({false, "0"}));
    ASSERT_TRUE(Eventually([&] { return session.Pump().InPause(); }));
    // The new pump's Run reads the deadline the old Pause stored and waits out the rest of it
    // before it takes the second frame.
    ASSERT_TRUE(session.Reopen({false, "0"}));
    ASSERT_TRUE(Eventually([&] { return link.Sent().size() == 2; }));
    // Counted from before Open, so the whole 1500 ms pause must have passed even with a restart in
    // the middle.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

}  // namespace
}  // namespace ketrion
