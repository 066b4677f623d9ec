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

namespace {

// Ctrl+C reaches every process on the console; the test itself lets it pass by.
BOOL WINAPI SwallowCtrlC(DWORD controlType) { return controlType == CTRL_C_EVENT ? TRUE : FALSE; }

// The program started on this process's console with standard output and error into one pipe.
class ConsoleRun {
public:
    explicit ConsoleRun(const std::string& arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE outWrite = nullptr;
        if (!CreatePipe(&out_, &outWrite, &inherit, 1 << 16)) return;
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        char program[MAX_PATH] = {};
        const DWORD length = GetFullPathNameA(KETRIONFLASH_CLI, MAX_PATH, program, nullptr);
        std::string commandLine = "\"";
        commandLine.append(program, length).append("\" ").append(arguments);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outWrite;
        startup.hStdError = outWrite;
        PROCESS_INFORMATION process{};
        if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process)) {
            CloseHandle(process.hThread);
            process_ = process.hProcess;
        }
        CloseHandle(outWrite);
    }
    ~ConsoleRun() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
            CloseHandle(process_);
        }
        if (out_) CloseHandle(out_);
    }
    ConsoleRun(const ConsoleRun&) = delete;
    ConsoleRun& operator=(const ConsoleRun&) = delete;

    bool Started() const { return process_ != nullptr; }
    const std::string& Shown() const { return shown_; }

    // Reads output until `text` has been shown or 60 s have passed.
    bool WaitFor(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (shown_.find(text) == std::string::npos) {
            DWORD available = 0;
            if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) return false;
            if (available == 0) {
                if (std::chrono::steady_clock::now() > end) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            char chunk[4096];
            DWORD got = 0;
            if (!ReadFile(out_, chunk, sizeof chunk < available ? sizeof chunk : available, &got, nullptr))
                return false;
            for (DWORD i = 0; i < got; ++i)
                if (chunk[i] != '\r') shown_.push_back(chunk[i]);
        }
        return true;
    }

    // The exit code, or -1 when the program has not ended within 30 s.
    int Wait() {
        if (WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

private:
    HANDLE process_ = nullptr;
    HANDLE out_ = nullptr;
    std::string shown_;
};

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
        ConsoleRun run("--simulate --prepare-pause 60000 \"" KETRION_EXAMPLE_HEX "\"");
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
