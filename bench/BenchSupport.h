// Measuring helpers shared by the benchmark programs.
#pragma once

#include <ctime>

namespace nuvo_bench {

// CPU time of the whole process (every thread), in seconds.
inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace nuvo_bench
