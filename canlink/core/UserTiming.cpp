// The process-wide user timing record behind CAN_SPEED_USER.
#include "nuvarolink/UserTiming.h"

#include "core/UserTimingRecord.h"

namespace {
nuvarolink::UserTimingRecord gUserTiming{};  // all zero until prepared
}  // namespace

void UsrCANSpeedPrepare(uint8_t prescaler, uint8_t jumpWidth, uint8_t extra, uint8_t tseg1, uint8_t tseg2,
                        uint8_t tripleSampling) {
    gUserTiming = {prescaler, jumpWidth, extra, tseg1, tseg2, tripleSampling};
}

namespace nuvarolink {
UserTimingRecord CurrentUserTiming() noexcept { return gUserTiming; }
}  // namespace nuvarolink
