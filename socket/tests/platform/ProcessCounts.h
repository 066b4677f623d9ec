// What the socket tests count to find leaks: the process's open descriptors (handles on
// Windows) and its running threads. One implementation per system beside this header.
#pragma once

#include <cstddef>

namespace net_test {

std::size_t OpenDescriptors();
std::size_t RunningThreads();

}  // namespace net_test
