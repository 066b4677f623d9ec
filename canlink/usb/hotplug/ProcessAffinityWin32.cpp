// Processor affinity on Windows: the process's mask, which every thread of it follows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "usb/hotplug/ProcessAffinity.h"

namespace fentra::platform {

bool GetProcessAffinity(uint32_t* mask) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return false;
    if (mask) *mask = static_cast<uint32_t>(process);
    return true;
}

bool SetProcessAffinity(uint32_t mask) {
    return ::SetProcessAffinityMask(::GetCurrentProcess(), static_cast<DWORD_PTR>(mask)) != 0;
}

}  // namespace fentra::platform
