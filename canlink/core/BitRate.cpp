// Bit-rate code, nominal rate and bit-rate index conversions: exact table look-ups, no rounding.
#include "nuvarolink/BitRate.h"

#include <array>

namespace {

// Index i of this table is bit-rate index i; code and rate in kbit/s coincide.
constexpr std::array<int32_t, 11> kNominalRates = {10, 20, 33, 50, 62, 83, 100, 125, 250, 500, 1000};
constexpr int32_t kUserTimingIndex = 11;
constexpr int32_t kUnknown = -1;

int32_t IndexOfRate(int32_t rate) {
    for (std::size_t i = 0; i < kNominalRates.size(); ++i) {
        if (kNominalRates[i] == rate) return static_cast<int32_t>(i);
    }
    return kUnknown;
}

int32_t RateAtIndex(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(kNominalRates.size())) return kUnknown;
    return kNominalRates[static_cast<std::size_t>(index)];
}

}  // namespace

int32_t KBaud2CANSpeed(int32_t kbaud) { return IndexOfRate(kbaud) != kUnknown ? kbaud : CAN_SPEED_USER; }

int32_t CANSpeed2KBaud(int32_t speed) { return IndexOfRate(speed) != kUnknown ? speed : kUnknown; }

int32_t Int2CANSpeed(int32_t index) {
    const int32_t rate = RateAtIndex(index);
    return rate != kUnknown ? rate : CAN_SPEED_USER;
}

int32_t CANSpeed2Int(int32_t speed) {
    if (speed == CAN_SPEED_USER) return kUserTimingIndex;
    return IndexOfRate(speed);
}

int32_t KBaud2Int(int32_t kbaud) { return IndexOfRate(kbaud); }

int32_t Int2KBaud(int32_t index) { return RateAtIndex(index); }
