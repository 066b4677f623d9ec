// The process-wide user-defined timing that CAN_SPEED_USER stands for. The values are stored
// as given; the USB adapter's 16 MHz speed setter turns them into SJA1000 bus-timing registers.
#pragma once

#include <stdint.h>

#include "nuvarolink/Export.h"

// Arguments in the byte order of the record: prescaler, jump width, a sixth value no driver
// reads, time segment 1, time segment 2 (all counted from 1), triple-sampling flag.
NUVARO_EXTERN_C void UsrCANSpeedPrepare(uint8_t prescaler, uint8_t jumpWidth, uint8_t extra, uint8_t tseg1,
                                        uint8_t tseg2, uint8_t tripleSampling);
