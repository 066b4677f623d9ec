// Handle and thread counts of this process, from the system's process records.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <tlhelp32.h>

#include "../ProcessCounts.h"

namespace net_test {

// When GetProcessHandleCount fails, count stays 0.
std::size_t OpenDescriptors() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

std::size_t RunningThreads() {
    // The snapshot lists the threads of every process, so it is filtered by the owner's process id
    // below.
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // When no snapshot can be taken, the result is 0.
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD self = ::GetCurrentProcessId();
    std::size_t count = 0;
    THREADENTRY32 entry{};
    // dwSize must be set before Thread32First, or the call fails.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

}  // namespace net_test
