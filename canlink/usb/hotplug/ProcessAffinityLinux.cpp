// Processor affinity on Linux: affinity belongs to each thread, so the mask is set on every task
// listed in /proc/self/task (threads started later inherit it from their creator).
#include <sched.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>

#include "usb/hotplug/ProcessAffinity.h"

namespace fentra::platform {

bool GetProcessAffinity(uint32_t* mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    uint32_t bits = 0;
    for (int cpu = 0; cpu < 32; ++cpu) bits |= CPU_ISSET(cpu, &set) ? (1u << cpu) : 0u;
    if (mask) *mask = bits;
    return true;
}

bool SetProcessAffinity(uint32_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 32; ++cpu) {
        if (mask & (1u << cpu)) CPU_SET(cpu, &set);
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) return false;  // also refuses a mask of no processor
    std::error_code error;
    bool all = true;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const pid_t task = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
        // A thread that ended meanwhile is no failure.
        if (task > 0 && sched_setaffinity(task, sizeof set, &set) != 0 &&
            std::filesystem::exists(entry.path()))
            all = false;
    }
    return all && !error;
}

}  // namespace fentra::platform
