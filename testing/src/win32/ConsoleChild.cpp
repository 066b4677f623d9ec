/*
 * Starts a program on this process's console (no new console is asked for), with its output and
 * error joined into one pipe whose read end stays here. Type feeds the input pipe. WaitFor drains
 * the output pipe into shown_ and searches it. Wait waits for the exit code. The destructor ends a
 * program still running with code 99 and closes every handle.
 */
#include "nuvo_test_support/win32/ConsoleChild.h"

#include <thread>

namespace nuvo::test_support {

ConsoleChild::ConsoleChild(const std::string& program, const std::string& arguments, HANDLE input) {
    // The handles are created inheritable, and then the ends this process keeps are made not so,
    // so the program holds only its own ends.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, outWrite = nullptr;
    // The 64 KiB buffer lets the program write that much while no one reads. If the pipe fails,
    // process_ stays null and Started gives false.
    if (!CreatePipe(&out_, &outWrite, &inherit, 1 << 16)) return;
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    if (input) {
        SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    } else if (CreatePipe(&inRead, &in_, &inherit, 0)) {
        SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
    }
    char path[MAX_PATH] = {};
    const DWORD length = GetFullPathNameA(program.c_str(), MAX_PATH, path, nullptr);
    const std::string fullPath(path, length);
    std::string commandLine = "\"" + fullPath + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input ? input : inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(fullPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        CloseHandle(process.hThread);
        process_ = process.hProcess;
    }
    // After these closes, the program's end leaves no writer on the output pipe, so PeekNamedPipe
    // in WaitFor fails and it returns false at once instead of waiting out its limit.
    if (inRead) CloseHandle(inRead);
    CloseHandle(outWrite);
}

ConsoleChild::~ConsoleChild() {
    if (process_) {
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
        CloseHandle(process_);
    }
    if (in_) CloseHandle(in_);
    if (out_) CloseHandle(out_);
}

void ConsoleChild::Type(const std::string& keys) {
    if (!in_) return;
    DWORD written = 0;
    WriteFile(in_, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
}

bool ConsoleChild::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (shown_.find(text) == std::string::npos) {
        DWORD available = 0;
        if (!out_ || !PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) {
            // The limit is checked only when nothing is waiting, so steady output keeps the loop
            // reading.
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        char chunk[4096];
        DWORD got = 0;
        // Asking for no more than is available keeps ReadFile from blocking. Carriage returns are
        // then dropped, so Windows line ends reach shown_ as \n.
        if (!ReadFile(out_, chunk, sizeof chunk < available ? sizeof chunk : available, &got, nullptr))
            return false;
        for (DWORD i = 0; i < got; ++i)
            if (chunk[i] != '\r') shown_.push_back(chunk[i]);
    }
    return true;
}

int ConsoleChild::Wait(std::chrono::milliseconds limit) {
    if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

}  // namespace nuvo::test_support
