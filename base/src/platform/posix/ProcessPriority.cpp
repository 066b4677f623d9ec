// The priority class of the whole process, mapped to the nice value of every thread in it.
#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Platform.h"

namespace nuvo_base::platform {
namespace {

constexpr std::uint32_t kIdleClass = 0x40;
constexpr std::uint32_t kBelowNormalClass = 0x4000;
constexpr std::uint32_t kNormalClass = 0x20;
constexpr std::uint32_t kAboveNormalClass = 0x8000;
constexpr std::uint32_t kHighClass = 0x80;
constexpr std::uint32_t kRealtimeClass = 0x100;

// Maps each of the six class values to a nice value, from 19 for the idle class down to -20 for
// the realtime class; kHighClass, for example, gives -10. Any other value returns false and leaves
// *nice as it was.
bool NiceForClass(std::uint32_t windowsClass, int* nice) {
    switch (windowsClass) {
        case kIdleClass: *nice = 19; return true;
        case kBelowNormalClass: *nice = 5; return true;
        case kNormalClass: *nice = 0; return true;
        case kAboveNormalClass: *nice = -5; return true;
        case kHighClass: *nice = -10; return true;
        case kRealtimeClass: *nice = -20; return true;
        default: return false;
    }
}

}  // namespace

// An unknown class fails with EINVAL before any thread is touched.
bool SetProcessPriorityClass(std::uint32_t windowsClass) {
    int nice = 0;
    if (!NiceForClass(windowsClass, &nice)) {
        SetLastError(EINVAL);
        return false;
    }
  // Linux keeps a nice value per thread; threads started later inherit their creator's.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        SetLastError(static_cast<std::uint32_t>(errno));
        return false;
    }
    bool ok = true;
    while (dirent* entry = readdir(tasks)) {
        // Skips the "." and ".." entries; every other name in the directory is a thread id.
        if (entry->d_name[0] == '.') continue;
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0) continue;
        // ESRCH means the thread ended between the scan and this call, so it is not a failure.
        // Other errors mark the result false but the loop goes on so the remaining threads still
        // get the value; only the last error stays as last error.
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != ESRCH) {
            SetLastError(static_cast<std::uint32_t>(errno));
            ok = false;
        }
    }
    closedir(tasks);
    return ok;
}

}  // namespace nuvo_base::platform
