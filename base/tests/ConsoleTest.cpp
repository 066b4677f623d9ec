// CConsole driven through a pseudo-terminal (the console_probe program): keys and their
// decoding, Alt+X, the space rule, control events, the sleep time limit, the title, a throwing
// hook, and the terminal's line mode restored on every way out. Also with no terminal at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>

#include "PtyProcess.h"

// Passed to posix_spawn so the probe gets the test's own environment.
extern char** environ;

using nuvo_base::test::PtyProcess;

namespace {

// The 80-character rule that the console prints before a space key is handed to KeyPressed.
const std::string kRule(80, '=');

// Wait returns -1 on timeout, and here that counts as neither exited nor killed, so a hung program
// fails the check.
bool ExitedWith(int status, int code) {
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}
bool KilledBy(int status, int signal) {
    return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST(Console, KeysReachTheHookDecodedAndAltXEndsTheLoop) {
    struct Case {
        const char* what;
        std::string typed;
        std::string shown;  // what the program shows between startup and its end
    };
    // Every typed sequence ends with ESC x, which ends Run normally, so each case finishes with
    // the terminating line, ConsoleShutdown's output and exit code 0.
    const Case cases[] = {
        {"Alt+X", "\x1bx", "Termintating ...\nshutdown\n"},
        {"Alt+Shift+X", "\x1bX", "Termintating ...\nshutdown\n"},
        {"Ctrl+X, x and X are keys", "\x18xX\x1bx",
         "key alt=0 ctrl=1 shift=0 vk=88 char=24\n"
         "key alt=0 ctrl=0 shift=0 vk=88 char=120\n"
         "key alt=0 ctrl=0 shift=1 vk=88 char=88\n"
         "Termintating ...\nshutdown\n"},
        {"space prints the rule first", " \x1bx",
         kRule + "\nkey alt=0 ctrl=0 shift=0 vk=32 char=32\nTermintating ...\nshutdown\n"},
        {"digits, Alt+key, Enter, cursor up",
         "7\x1b"
         "a\r\x1b[A\x1bx",
         "key alt=0 ctrl=0 shift=0 vk=55 char=55\n"
         "key alt=1 ctrl=0 shift=0 vk=65 char=97\n"
         "key alt=0 ctrl=0 shift=0 vk=13 char=13\n"
         "key alt=0 ctrl=0 shift=0 vk=38 char=0\n"
         "Termintating ...\nshutdown\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new probe for each case, so each one starts from a fresh terminal in line mode.
        PtyProcess probe({NUVO_CONSOLE_PROBE});
        ASSERT_TRUE(probe.Started());
        ASSERT_TRUE(probe.WaitFor("startup\n")) << probe.Shown();
        EXPECT_FALSE(probe.LineModeOn());  // single keys while Run waits for them
        probe.Type(c.typed);
        EXPECT_TRUE(probe.WaitFor("shutdown\n")) << probe.Shown();
        // Wait also drains the terminal, so Shown() holds everything the program wrote by the time
        // it is compared.
        EXPECT_TRUE(ExitedWith(probe.Wait(), 0));
        EXPECT_EQ(probe.Shown(), "startup\n" + c.shown);
        // After Run has returned, canonical input and echo are back on.
        EXPECT_TRUE(probe.LineModeOn());
    }
}

TEST(Console, LoneEscapeIsTheEscapeKey) {
    PtyProcess probe({NUVO_CONSOLE_PROBE});
    ASSERT_TRUE(probe.WaitFor("startup\n"));
    // The test waits for the Escape line before typing again, so this ESC is not read together
    // with the next x as Alt+X.
    probe.Type("\x1b");
    EXPECT_TRUE(probe.WaitFor("key alt=0 ctrl=0 shift=0 vk=27 char=27\n")) << probe.Shown();
    probe.Type("\x1bx");
    EXPECT_TRUE(ExitedWith(probe.Wait(), 0));
}

TEST(Console, CtrlCAndCtrlBreakAreAnnouncedAndTheLoopGoesOn) {
    for (const char* typed : {"\x03", "\x1c"}) {  // the terminal turns them into SIGINT, SIGQUIT
        SCOPED_TRACE(static_cast<int>(typed[0]));
        PtyProcess probe({NUVO_CONSOLE_PROBE});
        ASSERT_TRUE(probe.WaitFor("startup\n"));
        probe.Type(typed);
        // The signal is announced with the terminating line, yet the next key still reaches
        // KeyPressed and ESC x is still needed to end the loop.
        EXPECT_TRUE(probe.WaitFor("Termintating ...\n")) << probe.Shown();
        probe.Type("a");
        EXPECT_TRUE(probe.WaitFor("key alt=0 ctrl=0 shift=0 vk=65 char=97\n")) << probe.Shown();
        probe.Type("\x1bx");
        EXPECT_TRUE(ExitedWith(probe.Wait(), 0));
        EXPECT_EQ(probe.Shown().find("ctrl=1"), std::string::npos);  // never a key
    }
}

TEST(Console, HangUpAndTerminateAreAnnouncedThenEndTheProcessWithTheTerminalRestored) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        PtyProcess probe({NUVO_CONSOLE_PROBE});
        ASSERT_TRUE(probe.WaitFor("startup\n"));
        // The signal comes from outside the terminal. The process must die of that same signal
        // without running ConsoleShutdown, and must still restore line mode.
        kill(probe.Pid(), signal);
        EXPECT_TRUE(probe.WaitFor("Termintating ...\n")) << probe.Shown();
        EXPECT_TRUE(KilledBy(probe.Wait(), signal));
        EXPECT_EQ(probe.Shown().find("shutdown"), std::string::npos);
        EXPECT_TRUE(probe.LineModeOn());
    }
}

TEST(Console, ThrowingHookEndsTheProcessWithTheTerminalRestored) {
    PtyProcess probe({NUVO_CONSOLE_PROBE, "--throw-on", "t"});
    ASSERT_TRUE(probe.WaitFor("startup\n"));
    probe.Type("t");
    // An exception thrown out of KeyPressed is reported and then ends the process with SIGABRT.
    EXPECT_TRUE(probe.WaitFor("Unknown exception, terminating\n")) << probe.Shown();
    EXPECT_TRUE(KilledBy(probe.Wait(), SIGABRT));
    EXPECT_EQ(probe.Shown().find("shutdown"), std::string::npos);
    EXPECT_TRUE(probe.LineModeOn());
}

TEST(Console, SleepTimeIsLimitedAndTheTitleCarriesNoControlCharacters) {
    PtyProcess probe({NUVO_CONSOLE_PROBE, "--clamp", "--title",
                      "a\x1b]0;b\x07"
                      "c\xc2\x9b"
                      "d\xc3\xa9"});
    ASSERT_TRUE(probe.WaitFor("startup\n")) << probe.Shown();
    probe.Type("\x1bx");
    EXPECT_TRUE(ExitedWith(probe.Wait(), 0));
    // rfind with position 0 can only match at the very start, so the output must begin with the
    // title sequence, then the limited sleep time, then startup.
    EXPECT_EQ(probe.Shown().rfind("\x1b]0;a]0;bcd\xc3\xa9\x07"
                                  "clamped=1000000\nstartup\n",
                                  0),
              0u)
        << probe.Shown();
}

TEST(Console, AbortAppWaitsForAKeyAndLeavesItUnread) {
    PtyProcess probe({NUVO_CONSOLE_PROBE, "--abort-after", "3"});
    // --abort-after 3 calls AbortApp on the third Idle turn, which prints this prompt and blocks
    // until a key arrives.
    ASSERT_TRUE(probe.WaitFor("\nPress any key to exit ...")) << probe.Shown();
    usleep(100000);
    // After 100 ms the probe has not exited, so a 1 ms Wait returns -1.
    EXPECT_EQ(probe.Wait(std::chrono::milliseconds(1)), -1);  // still waiting
    probe.Type("q");
    EXPECT_TRUE(ExitedWith(probe.Wait(), 0));
    // The key read by the prompt is never handed to KeyPressed.
    EXPECT_EQ(probe.Shown().find("key alt="), std::string::npos);
    EXPECT_TRUE(probe.LineModeOn());
}

// With input from /dev/null (a pipe, CI), the end of input is no key and AbortApp returns.
TEST(Console, InputThatIsNoTerminalNeitherBlocksNorSpins) {
    // With all three standard streams on /dev/null, reading input hits its end at once. Both
    // ExitApp and AbortApp after 20 Idle turns must still lead to exit code 0.
    for (const char* option : {"--exit-after", "--abort-after"}) {
        SCOPED_TRACE(option);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {NUVO_CONSOLE_PROBE, option, "20", nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, NUVO_CONSOLE_PROBE, &files, nullptr, const_cast<char**>(argv), environ),
                  0);
        posix_spawn_file_actions_destroy(&files);
        int status = -1;
        // Polls for up to 1000 turns of 10 ms, ten seconds in all, so a probe that blocks or spins
        // fails the test instead of hanging it.
        for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
        EXPECT_TRUE(ExitedWith(status, 0)) << status;
        // A probe that is still running is killed and reaped so it does not outlive the test.
        if (!WIFEXITED(status)) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
}

}  // namespace
