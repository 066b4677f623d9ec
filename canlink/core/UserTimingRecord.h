// Library-internal (not installed): read access to the user timing record that
// UsrCANSpeedPrepare fills, and its translation into SJA1000 bus-timing registers for the USB
// adapter's 16 MHz speed setter.
#pragma once

#include <array>
#include <cstdint>

namespace nuvarolink {

// Bytes in record order: prescaler, jump width, extra value, tseg1, tseg2, triple sampling.
struct UserTimingRecord {
    uint8_t prescaler;
    uint8_t jumpWidth;
    uint8_t extra;  // stored for callers, read by no driver
    uint8_t tseg1;
    uint8_t tseg2;
    uint8_t tripleSampling;
};

struct SjaBusTiming {
    uint8_t btr0;
    uint8_t btr1;
};

// A copy of the record as last prepared (all zero before the first UsrCANSpeedPrepare).
UserTimingRecord CurrentUserTiming() noexcept;

// BTR0 = (sjw-1) << 6 | (brp-1) & 0x3F; BTR1 = sam << 7 | (tseg2-1) << 4 & 0x70 | (tseg1-1) & 0x0F.
constexpr SjaBusTiming UserTimingToSja(const UserTimingRecord& r) noexcept {
    const auto btr0 = static_cast<uint8_t>((((r.jumpWidth - 1) & 0x03) << 6) | ((r.prescaler - 1) & 0x3F));
    const auto btr1 = static_cast<uint8_t>((r.tripleSampling != 0 ? 0x80 : 0) |
                                           (((r.tseg2 - 1) << 4) & 0x70) | ((r.tseg1 - 1) & 0x0F));
    return {btr0, btr1};
}

}  // namespace nuvarolink
