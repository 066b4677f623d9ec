// The console frame on Windows, driven through pipes: keys written to the probe's input reach
// its hook decoded as a console would report them, escape with a key is Alt, Alt+X ends the
// loop, and input that has ended neither blocks the loop nor AbortApp's wait for a key.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

namespace {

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

}  // namespace
