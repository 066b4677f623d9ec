// Default controller timing tables and the parallel-port adapter's no-op speed getters.
#include "nuvarolink/DefaultTiming.h"

// 20 MHz MCP2510: index 0 uses 25 quanta per bit, the others 10 (sync 1, prop 1, phase1 5,
// phase2 3), differing only in the prescaler.
LORNEX_timing LORNEX_default_timing = {
    {0x27, 0xBF, 0x07},  // 10 kbit/s
    {0x31, 0xA0, 0x02},  // 20
    {0x1D, 0xA0, 0x02},  // 33.3
    {0x13, 0xA0, 0x02},  // 50
    {0x0F, 0xA0, 0x02},  // 62.5
    {0x0B, 0xA0, 0x02},  // 83.3
    {0x09, 0xA0, 0x02},  // 100
    {0x07, 0xA0, 0x02},  // 125
    {0x03, 0xA0, 0x02},  // 250
    {0x01, 0xA0, 0x02},  // 500
    {0x00, 0xA0, 0x02},  // 1000
};

// 16 MHz SJA1000, BTR0/BTR1; note the 800 kbit/s entry before 1000.
FENTRA_timing FENTRA_default_timing = {
    {0x31, 0xBA},  // 10 kbit/s
    {0x18, 0xBA},  // 20
    {0x13, 0xA7},  // 33.3
    {0x09, 0x1C},  // 50
    {0x07, 0xBA},  // 62.5
    {0x07, 0xA7},  // 83.3
    {0x04, 0x1C},  // 100
    {0x03, 0x1C},  // 125
    {0x01, 0x1C},  // 250
    {0x00, 0x1C},  // 500
    {0x00, 0x16},  // 800
    {0x00, 0x14},  // 1000
};

// The adapter keeps no readable copy of its timing; the getters exist for callers' source
// compatibility and leave their arguments as they were.
void LORNEX_GetParamSpeed(uint8_t&, uint8_t&, uint8_t&, uint8_t&, uint8_t&, bool&) {}
void LORNEX_GetRegSpeed(uint8_t&, uint8_t&, uint8_t&) {}
