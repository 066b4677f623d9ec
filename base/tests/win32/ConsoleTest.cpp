// The console frame on Windows, driven through pipes: keys written to the probe's input reach
// its hook decoded as a console would report them, escape with a key is Alt, Alt+X ends the
// loop, and input that has ended neither blocks the loop nor AbortApp's wait for a key.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "nuvo_test_support/win32/ConsoleChild.h"

namespace {

using nuvo::test_support::ConsoleChild;

struct Outcome {
    int exitCode = -1;
    std::string output;  // standard output and error together
};

std::string ProbePath() {
    char self[MAX_PATH] = {};
    std::string path(self, GetModuleFileNameA(nullptr, self, MAX_PATH));
    return path.substr(0, path.find_last_of("\\/") + 1) + NUVO_CONSOLE_PROBE;
}

// Runs the probe with `input` as its whole standard input; ended after 20 s at most.
Outcome RunProbe(const std::string& arguments, const std::string& input) {
    Outcome outcome;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 1 << 16))
        return outcome;
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    DWORD written = 0;
    if (!input.empty()) WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(inWrite);  // the input ends after these bytes

    const std::string program = ProbePath();
    std::string commandLine = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (started) {
        CloseHandle(process.hThread);
        if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 99);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        outcome.exitCode = static_cast<int>(code);
        CloseHandle(process.hProcess);
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(outRead, chunk, sizeof chunk, &got, nullptr) && got > 0)
            for (DWORD i = 0; i < got; ++i)
                if (chunk[i] != '\r') outcome.output.push_back(chunk[i]);  // text mode writes "\r\n"
    }
    CloseHandle(outRead);
    return outcome;
}

TEST(Console, PipedKeysReachTheHookDecodedAndAltXEndsTheLoop) {
    const Outcome outcome = RunProbe("", "aZ1 \x1bx");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output,
              "startup\n"
              "key alt=0 ctrl=0 shift=0 vk=65 char=97\n"
              "key alt=0 ctrl=0 shift=1 vk=90 char=90\n"
              "key alt=0 ctrl=0 shift=0 vk=49 char=49\n" +
                  std::string(80, '=') +
                  "\n"
                  "key alt=0 ctrl=0 shift=0 vk=32 char=32\n"
                  "Termintating ...\n"
                  "shutdown\n");
}

TEST(Console, EndedInputNeitherBlocksTheLoopNorAbortApp) {
    struct Case {
        const char* arguments;
        const char* shown;
    };
    for (const Case& c : {Case{"--exit-after 20", "startup\nshutdown\n"},
                          Case{"--abort-after 3", "startup\n\nPress any key to exit ...shutdown\n"}}) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = RunProbe(c.arguments, "");
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.output, c.shown);
    }
}

// Control events sent to the console reach every process on it; the test itself lets them pass by.
BOOL WINAPI SwallowControlEvent(DWORD controlType) {
    return controlType == CTRL_C_EVENT || controlType == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Sends `event` to the console with the probe on it: false when the console takes no such event.
// The announcement comes from the handler, and the loop goes on taking keys afterwards.
bool ControlEventIsAnnouncedAndTheLoopGoesOn(DWORD event) {
    ConsoleChild probe(ProbePath(), "");  // keys come through a pipe
    EXPECT_TRUE(probe.Started());
    EXPECT_TRUE(probe.WaitFor("startup\n")) << probe.Shown();
    if (!GenerateConsoleCtrlEvent(event, 0)) return false;
    EXPECT_TRUE(probe.WaitFor("Termintating ...\n")) << probe.Shown();
    probe.Type("a");
    EXPECT_TRUE(probe.WaitFor("key alt=0 ctrl=0 shift=0 vk=65 char=97\n")) << probe.Shown();
    probe.Type("\x1bx");
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_EQ(probe.Shown().find("ctrl=1"), std::string::npos);  // never a key
    return true;
}

// Control events go to every process on a console, so they are sent only on a console of the
// test's own: the pseudo-terminal ctest runs these cases on (NUVO_REQUIRE_CONSOLE set; the only
// way Wine gives a program a console), where a missing console is a failure, or else a new one,
// without which the cases are skipped. The console shared with ctest and other tests never
// gets them.
class ConsoleControl : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("NUVO_REQUIRE_CONSOLE")) {
            AllocConsole();  // refused when the terminal's console is there already
        } else {
            FreeConsole();
            ownConsole_ = AllocConsole() != 0;
            if (!ownConsole_) GTEST_SKIP() << "no console of the test's own (error " << GetLastError() << ")";
        }
        ASSERT_TRUE(SetConsoleCtrlHandler(&SwallowControlEvent, TRUE));
    }
    void TearDown() override {
        SetConsoleCtrlHandler(&SwallowControlEvent, FALSE);
        if (ownConsole_) {
            FreeConsole();
            AttachConsole(ATTACH_PARENT_PROCESS);
        }
    }

private:
    bool ownConsole_ = false;
};

TEST_F(ConsoleControl, CtrlCIsAnnouncedAndTheLoopGoesOn) {
    if (!ControlEventIsAnnouncedAndTheLoopGoesOn(CTRL_C_EVENT)) {
        if (std::getenv("NUVO_REQUIRE_CONSOLE")) FAIL() << "Ctrl+C not sent: " << GetLastError();
        GTEST_SKIP() << "the console takes no Ctrl+C (error " << GetLastError() << ")";
    }
}

// Keys typed on the console reach the hook through the console's input buffer: key-ups and
// other events are not keys, Alt+X ends the loop, and the console's mode comes back as it was.
TEST_F(ConsoleControl, ConsoleKeysReachTheHookAndTheModeComesBack) {
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD modeBefore = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &modeBefore)) {
        // Wine's console made without a terminal has no usable input buffer.
        const DWORD error = GetLastError();
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
        if (std::getenv("NUVO_REQUIRE_CONSOLE")) FAIL() << "no console input: " << error;
        GTEST_SKIP() << "the console's input buffer cannot be used here (error " << error << ")";
    }
    FlushConsoleInputBuffer(input);
    auto key = [](bool down, WORD vk, char character, DWORD state) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = down;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.wVirtualKeyCode = vk;
        record.Event.KeyEvent.uChar.AsciiChar = character;
        record.Event.KeyEvent.dwControlKeyState = state;
        return record;
    };
    INPUT_RECORD focus{};
    focus.EventType = FOCUS_EVENT;
    focus.Event.FocusEvent.bSetFocus = TRUE;
    const INPUT_RECORD typed[] = {
        key(true, 'A', 'a', 0),
        key(false, 'A', 'a', 0),
        focus,
        key(true, 'Z', 'Z', SHIFT_PRESSED),
        key(true, VK_SPACE, ' ', 0),
        key(true, 'X', 'x', RIGHT_ALT_PRESSED),
    };
    {
        ConsoleChild probe(ProbePath(), "", input);  // keys come from the console
        ASSERT_TRUE(probe.Started());
        ASSERT_TRUE(probe.WaitFor("startup\n")) << probe.Shown();
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputA(input, typed, static_cast<DWORD>(std::size(typed)), &written));
        EXPECT_EQ(written, std::size(typed));
        EXPECT_EQ(probe.Wait(), 0) << probe.Shown();
        probe.WaitFor("shutdown\n");
        EXPECT_EQ(probe.Shown(),
                  "startup\n"
                  "key alt=0 ctrl=0 shift=0 vk=65 char=97\n"
                  "key alt=0 ctrl=0 shift=1 vk=90 char=90\n" +
                      std::string(80, '=') +
                      "\n"
                      "key alt=0 ctrl=0 shift=0 vk=32 char=32\n"
                      "Termintating ...\n"
                      "shutdown\n");
    }
    DWORD modeAfter = 0;
    EXPECT_TRUE(GetConsoleMode(input, &modeAfter));
    EXPECT_EQ(modeAfter, modeBefore);
    CloseHandle(input);
}

TEST_F(ConsoleControl, CtrlBreakIsAnnouncedAndTheLoopGoesOn) {
    // Wine's console refuses Ctrl+Break (ERROR_INVALID_HANDLE): only Windows runs this case.
    if (!ControlEventIsAnnouncedAndTheLoopGoesOn(CTRL_BREAK_EVENT))
        GTEST_SKIP() << "the console takes no Ctrl+Break (error " << GetLastError() << ")";
}

}  // namespace
