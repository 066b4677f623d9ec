// The system timer-resolution request of the dispatch layer's prepare step.
#pragma once

#include <cstdint>

namespace nuvarolink::platform {

// Asks for a 1 ms timer resolution for the rest of the process; 0 on success. The request is
// never withdrawn.
uint32_t RequestTimerResolution() noexcept;

}  // namespace nuvarolink::platform
