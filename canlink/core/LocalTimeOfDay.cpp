// Local time of day from the system clock. The time-zone conversion is the one call that needs
// the C library's re-entrant variant, so it stays in this file.
#include "core/LocalTimeOfDay.h"

#include <chrono>
#include <ctime>

namespace nuvarolink {

TimeOfDay LocalTimeOfDay() noexcept {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return TimeOfDay{static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                     static_cast<uint16_t>(local.tm_sec), static_cast<uint16_t>(ms < 0 ? ms + 1000 : ms)};
}

}  // namespace nuvarolink
