// CAN bit-rate codes and the conversions between codes, nominal rates in kbit/s and the dense
// bit-rate index (0..10 for the nominal rates in ascending order, 11 for user-defined timing).
#pragma once

#include <stdint.h>

#include "nuvarolink/Export.h"

// Passed as a 32-bit integer; each nominal code is its rate in kbit/s, rounded down.
#ifdef __cplusplus
enum CAN_SPEED : int32_t {
#else
enum CAN_SPEED {  // int-sized in C as well
#endif
    CAN_SPEED_USER = 0,  // timing from the user timing record (UserTiming.h)
    CAN_SPEED_10 = 10,
    CAN_SPEED_20 = 20,
    CAN_SPEED_33 = 33,
    CAN_SPEED_50 = 50,
    CAN_SPEED_62 = 62,
    CAN_SPEED_83 = 83,
    CAN_SPEED_100 = 100,
    CAN_SPEED_125 = 125,
    CAN_SPEED_250 = 250,
    CAN_SPEED_500 = 500,
    CAN_SPEED_1000 = 1000,
};

// Exact-value table look-ups; unknown inputs give CAN_SPEED_USER (for codes) or -1.
NUVARO_EXTERN_C int32_t KBaud2CANSpeed(int32_t kbaud);
NUVARO_EXTERN_C int32_t CANSpeed2KBaud(int32_t speed);
NUVARO_EXTERN_C int32_t Int2CANSpeed(int32_t index);
NUVARO_EXTERN_C int32_t CANSpeed2Int(int32_t speed);
NUVARO_EXTERN_C int32_t KBaud2Int(int32_t kbaud);
NUVARO_EXTERN_C int32_t Int2KBaud(int32_t index);
