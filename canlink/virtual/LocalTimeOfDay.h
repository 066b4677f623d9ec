// The local wall-clock time with which the loop-back adapter stamps frames in time-stamp mode.
#pragma once

#include <cstdint>

namespace nuvarolink::brivel {

struct TimeOfDay {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond;
};

// Read in one go, so the four fields belong together.
TimeOfDay LocalTimeOfDay() noexcept;

}  // namespace nuvarolink::brivel
