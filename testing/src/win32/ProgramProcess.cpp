// Windows: the program is started by CreateProcess with its three standard handles set.
#include <windows.h>

#include <vector>

#include "ProgramProcess.h"

namespace nuvo::test_support::platform {
namespace {

constexpr DWORD kRunLimitMs = 60000;

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~OwnedHandle() {
        if (Valid()) ::CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

SECURITY_ATTRIBUTES Inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

HANDLE OpenInheritable(const std::string& path, DWORD access, DWORD creation) {
    SECURITY_ATTRIBUTES attributes = Inheritable();
    return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, creation,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A program given by a path ("/work/build/x.exe" names that folder on the current drive) is
// started by its full path; a bare name is searched for as the system does.
std::string ProgramPath(const std::string& program) {
    if (program.find_first_of("/\\") == std::string::npos) return program;
    const DWORD size = ::GetFullPathNameA(program.c_str(), 0, nullptr, nullptr);
    if (size == 0) return program;
    std::vector<char> full(size);
    const DWORD length = ::GetFullPathNameA(program.c_str(), size, full.data(), nullptr);
    return length > 0 && length < size ? std::string(full.data(), length) : program;
}

}  // namespace

int RunProcess(const std::string& program, const std::string& args, Output output, const std::string& outPath,
               const std::string& errPath) {
    const OwnedHandle in(OpenInheritable("NUL", GENERIC_READ, OPEN_EXISTING));
    const OwnedHandle err(OpenInheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS));
    HANDLE outHandle = INVALID_HANDLE_VALUE;
    if (output == Output::ClosedPipe) {
        SECURITY_ATTRIBUTES attributes = Inheritable();
        HANDLE reader = nullptr;
        if (::CreatePipe(&reader, &outHandle, &attributes, 0)) ::CloseHandle(reader);
    } else {
        // Created even though nothing will be written to it, so the output reads as empty.
        outHandle = OpenInheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    }
    const OwnedHandle out(outHandle);
    if (!in.Valid() || !out.Valid() || !err.Valid()) return -1;

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.Get();
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    std::string commandLine(1, '"');
    commandLine.append(ProgramPath(program)).append("\" ").append(args);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process))
        return -1;
    const OwnedHandle processHandle(process.hProcess), threadHandle(process.hThread);
    // A program that hangs (under Wine, when Wine's own server fails) is ended, so the test fails
    // with a message instead of running into the test's time limit and leaving the program behind.
    if (::WaitForSingleObject(process.hProcess, kRunLimitMs) == WAIT_TIMEOUT) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, 5000);
        return -1;
    }
    DWORD code = 0;
    if (::WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.hProcess, &code))
        return -1;
    return static_cast<int>(code);
}

unsigned long CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace nuvo::test_support::platform
