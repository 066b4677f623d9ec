// The local calendar date and time of day, each read from the system clock in one go, so the
// fields of one call belong together.
#pragma once

#include <cstdint>

#include "nuvo_base/Export.h"

namespace nuvo_base {

struct TIME {
    std::uint16_t hour;         // 0-23
    std::uint16_t minute;       // 0-59
    std::uint16_t second;       // 0-59
    std::uint16_t millisecond;  // 0-999
};

// Year in full, month 1-12, day 1-31.
NUVO_BASE_API void CurrentDate(unsigned short& year, unsigned short& month, unsigned short& day);
NUVO_BASE_API void CurrentTime(unsigned short& hour, unsigned short& minute, unsigned short& second,
                               unsigned short& millisecond);
NUVO_BASE_API void CurrentTime(TIME& time);

}  // namespace nuvo_base
