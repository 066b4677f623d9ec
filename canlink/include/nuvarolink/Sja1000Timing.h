// SJA1000 bit-timing helpers for programs that program the controller themselves.
#pragma once

#include <stdint.h>

#include "nuvarolink/Export.h"

// Exported under C++ names: C programs cannot call these.
#ifdef __cplusplus

// Searches prescaler and quanta per bit for rate at clock (same time unit, e.g. bit/s and Hz)
// and writes BTR0/BTR1. sjw is the register field (0..3, 0 = one quantum), samples 1 or 3,
// samplePoint in percent. Returns 0, or -1 with both results untouched when the arguments are
// invalid, no setting comes within about a tenth of the rate, or the sample point leaves no
// room for time segment 1.
NUVARO_API int32_t SJA1000BaudRate(int32_t rate, int32_t clock, int32_t sjw, int32_t samples,
                                   double samplePoint, uint8_t* btr0, uint8_t* btr1);

// (p2 / (p1 * 2) - p3) / p4 in double precision; the roles and units are the caller's.
NUVARO_API double SJA1000MaxBusLength(double p1, double p2, double p3, double p4);

#endif  // __cplusplus
