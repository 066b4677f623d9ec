// The local wall-clock time of day with which drivers stamp received frames.
#pragma once

#include <cstdint>

namespace nuvarolink {

struct TimeOfDay {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond;
};

// Read in one go, so the four fields belong together.
TimeOfDay LocalTimeOfDay() noexcept;

}  // namespace nuvarolink
