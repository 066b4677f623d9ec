// SJA1000 bus-timing search (BTR0/BTR1 for a wanted bit rate) and the bus-length estimate.
#include "nuvarolink/Sja1000Timing.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr int32_t kFailed = -1;
constexpr int kFirstCandidate = 4;  // candidate i gives i/2 + 1 quanta per bit: 3 .. 25
constexpr int kLastCandidate = 49;
constexpr int64_t kMaxPrescaler = 64;
constexpr int64_t kNoMatch = 1000000000;
constexpr int64_t kMinRateToError = 10;  // error must stay within about a tenth of the rate
constexpr int kMaxTseg2 = 7;
constexpr int kMaxTseg1 = 15;
constexpr uint8_t kTripleSampling = 0x80;

}  // namespace

int32_t SJA1000BaudRate(int32_t rate, int32_t clock, int32_t sjw, int32_t samples, double samplePoint,
                        uint8_t* btr0, uint8_t* btr1) {
    if (rate == 0 || clock == 0 || (samples != 1 && samples != 3) || static_cast<uint32_t>(sjw) > 3 ||
        btr0 == nullptr || btr1 == nullptr) {
        return kFailed;
    }
    // 64-bit so that n * rate cannot overflow for large rates.
    const int64_t half = clock / 2;
    int64_t best = kNoMatch;
    int bestQ = 0;
    int64_t bestPrescaler = 0;
    for (int i = kFirstCandidate; i <= kLastCandidate; ++i) {
        const int q = i / 2;
        const int64_t n = q + 1;
        const int64_t p = half / (n * rate) + (i % 2);
        // Prescalers outside 1..64 (also negative ones from a negative rate or clock) do not fit
        // the register.
        if (p < 1 || p > kMaxPrescaler) continue;
        const int64_t actual = half / (n * p);
        const int64_t err = std::llabs(rate - actual);
        if (err <= best) {  // ties go to more quanta / the rounded-up prescaler
            best = err;
            bestQ = q;
            bestPrescaler = p - 1;
        }
    }
    if (best != 0 && rate / best < kMinRateToError) return kFailed;

    // Quanta up to the sample point; a NaN or absurd sample point has no meaningful split.
    const double whole = std::trunc((bestQ + 1) * samplePoint);
    if (!std::isfinite(whole)) return kFailed;
    const double s = std::trunc(whole / 100.0);
    double tseg2d = bestQ - s;
    if (tseg2d < 0) tseg2d = 0;
    if (tseg2d > kMaxTseg2) tseg2d = kMaxTseg2;
    int tseg2 = static_cast<int>(tseg2d);
    int tseg1 = bestQ - tseg2 - 2;
    if (tseg1 > kMaxTseg1) {
        tseg1 = kMaxTseg1;
        tseg2 = bestQ - 17;
    }
    if (tseg1 < 0) return kFailed;  // sample point too early for any time segment 1

    *btr0 = static_cast<uint8_t>((sjw << 6) | bestPrescaler);
    *btr1 = static_cast<uint8_t>((tseg2 << 4) | tseg1 | (samples == 3 ? kTripleSampling : 0));
    return 0;
}

double SJA1000MaxBusLength(double p1, double p2, double p3, double p4) { return (p2 / (p1 * 2.0) - p3) / p4; }
