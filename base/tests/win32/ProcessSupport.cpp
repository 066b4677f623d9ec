// Peer processes and named objects on Windows: CreateProcess, and the kernel's object names.
#include "ProcessSupport.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace nuvo_base::test {
namespace {

// A bare program name is looked for beside the running test program.
std::string Beside(const std::string& program) {
    if (program.find_first_of("/\\") != std::string::npos) return program;
    char self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, length);
    const std::size_t slash = path.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + program;
}

std::string Quoted(const std::string& argument) {
    std::string quoted(1, '"');
    for (char c : argument) {
        if (c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string path = Beside(program);
    std::string commandLine = Quoted(path);
    for (const std::string& argument : arguments) {
        commandLine.push_back(' ');
        commandLine.append(Quoted(argument));
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    DWORD code = static_cast<DWORD>(-1);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

bool NamedObjectExists(const std::string& fullName) {
  // One namespace holds every kind: a name taken by another kind of object is refused as
  // an invalid handle, a free one as not found.
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, fullName.c_str());
    if (mutex) {
        CloseHandle(mutex);
        return true;
    }
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

long long SharedBlockSize(const std::string& fullName) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, fullName.c_str());
    if (!mapping) return -1;
    long long size = -1;
    if (void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(view, &info, sizeof info) == sizeof info)
            size = static_cast<long long>(info.RegionSize);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return size;
}

}  // namespace nuvo_base::test
