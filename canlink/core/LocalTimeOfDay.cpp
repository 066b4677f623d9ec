// Local time of day from the base library, whose platform layer does the time-zone conversion.
#include "core/LocalTimeOfDay.h"

#include "nuvo_base/TimeOfDay.h"

namespace nuvarolink {

TimeOfDay LocalTimeOfDay() noexcept {
    nuvo_base::TIME now{};
    nuvo_base::CurrentTime(now);
    return TimeOfDay{now.hour, now.minute, now.second, now.millisecond};
}

}  // namespace nuvarolink
