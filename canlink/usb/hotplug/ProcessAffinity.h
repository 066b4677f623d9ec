// Processor affinity of the whole process (every thread it runs now), behind the platform layer.
// Bit n of a mask stands for processor n; a 32-bit mask reaches processors 0 to 31.
#pragma once

#include <cstdint>

namespace fentra::platform {

// The processors the process may run on; false when they cannot be read.
bool GetProcessAffinity(uint32_t* mask);
// Moves every thread of the process to the processors of the mask; false when the mask names none
// the system has or a thread could not be moved.
bool SetProcessAffinity(uint32_t mask);

}  // namespace fentra::platform
