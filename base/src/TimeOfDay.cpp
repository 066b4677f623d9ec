// Local date and time of day, from one reading of the system's local time.
#include "nuvo_base/TimeOfDay.h"

#include "platform/Platform.h"

namespace nuvo_base {

void CurrentDate(unsigned short& year, unsigned short& month, unsigned short& day) {
    const platform::LocalDateTime now = platform::ReadLocalDateTime();
    year = now.year;
    month = now.month;
    day = now.day;
}

void CurrentTime(unsigned short& hour, unsigned short& minute, unsigned short& second,
                 unsigned short& millisecond) {
    const platform::LocalDateTime now = platform::ReadLocalDateTime();
    hour = now.hour;
    minute = now.minute;
    second = now.second;
    millisecond = now.millisecond;
}

void CurrentTime(TIME& time) { CurrentTime(time.hour, time.minute, time.second, time.millisecond); }

}  // namespace nuvo_base
