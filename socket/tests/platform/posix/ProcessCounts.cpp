// Descriptor and thread counts from /proc/self.
#include "../ProcessCounts.h"

#include <filesystem>

namespace net_test {
namespace {

// directory_iterator skips "." and ".."; while it runs, its own descriptor is listed too, so the
// counts are only useful compared with each other.
std::size_t CountEntries(const char* directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
    return count;
}

}  // namespace

std::size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
std::size_t RunningThreads() { return CountEntries("/proc/self/task"); }

}  // namespace net_test
