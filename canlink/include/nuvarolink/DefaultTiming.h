// Default controller timing tables: MCP2510 CNF1..CNF3 (20 MHz) for the parallel-port adapter,
// SJA1000 BTR0/BTR1 (16 MHz) for the USB adapter. Both are writable exported data; the drivers
// read them at every bit-rate change, so a program may tune an entry.
#pragma once

#include <stdint.h>

#include "nuvarolink/Export.h"

// Exported under C++ names: C programs cannot call these.
#ifdef __cplusplus

inline constexpr int kLornexTimingEntries = 11;  // bit-rate index 0..10
inline constexpr int kFentraTimingEntries = 12;  // 10 .. 500, 800, 1000 kbit/s

// [bit-rate index][CNF1, CNF2, CNF3]
using LORNEX_timing = uint8_t[kLornexTimingEntries][3];
// [entry][BTR0, BTR1]; entry 10 is 800 kbit/s, entry 11 is 1000 kbit/s.
using FENTRA_timing = uint8_t[kFentraTimingEntries][2];

NUVARO_API extern LORNEX_timing LORNEX_default_timing;
NUVARO_API extern FENTRA_timing FENTRA_default_timing;

// Getters kept for callers of the parallel-port adapter: they leave every argument untouched.
NUVARO_API void LORNEX_GetParamSpeed(uint8_t& prescaler, uint8_t& jumpWidth, uint8_t& propSeg,
                                     uint8_t& phaseSeg1, uint8_t& phaseSeg2, bool& tripleSampling);
NUVARO_API void LORNEX_GetRegSpeed(uint8_t& cnf1, uint8_t& cnf2, uint8_t& cnf3);

#endif  // __cplusplus
