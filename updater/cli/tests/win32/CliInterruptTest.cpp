// ketrionflash-cli on Windows stopped by Ctrl+C on its console during a run: the control handler
// ends the run, closes the adapter and exits with the interrupted code.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "nuvo_test_support/win32/ConsoleChild.h"

namespace {

using nuvo::test_support::ConsoleChild;

// Ctrl+C reaches every process on the console; the test itself lets it pass by.
BOOL WINAPI SwallowCtrlC(DWORD controlType) { return controlType == CTRL_C_EVENT ? TRUE : FALSE; }

// Ctrl+C goes to every process on a console, so it is sent only on a console of the test's own:
// the pseudo-terminal ctest runs this case on (NUVO_REQUIRE_CONSOLE set; the only way Wine gives
// a program a console), where a missing console is a failure, or else a new one, without which
// the case is skipped. The console shared with ctest and other tests never gets it.
TEST(CliInterrupt, CtrlCDuringARunClosesTheAdapterAndExitsInterrupted) {
    const bool required = std::getenv("NUVO_REQUIRE_CONSOLE") != nullptr;
    if (required) {
        AllocConsole();  // refused when the terminal's console is there already
    } else {
        FreeConsole();
        if (!AllocConsole()) GTEST_SKIP() << "no console of the test's own (error " << GetLastError() << ")";
    }
    ASSERT_TRUE(SetConsoleCtrlHandler(&SwallowCtrlC, TRUE));
    {
        // The simulated device's preparation pause holds the run long enough to interrupt it.
        ConsoleChild run(KETRIONFLASH_CLI, "--simulate --prepare-pause 60000 \"" KETRION_EXAMPLE_HEX "\"",
                         GetStdHandle(STD_INPUT_HANDLE));
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitFor("Device prepares its flash: waiting")) << run.Shown();
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
            const DWORD error = GetLastError();
            SetConsoleCtrlHandler(&SwallowCtrlC, FALSE);
            if (required) FAIL() << "Ctrl+C not sent: " << error;
            GTEST_SKIP() << "the console takes no Ctrl+C (error " << error << ")";
        }
        EXPECT_TRUE(run.WaitFor("interrupted; adapter closed")) << run.Shown();
        EXPECT_EQ(run.Wait(), 130) << run.Shown();
    }
    SetConsoleCtrlHandler(&SwallowCtrlC, FALSE);
    if (!required) {
        FreeConsole();
        AttachConsole(ATTACH_PARENT_PROCESS);
    }
}

}  // namespace
