// The callbacks every adapter family shares: the status/error text callback given to an open,
// and the one process-wide send callback that sees each frame just before a driver sends it.
#pragma once

#include <stdint.h>

#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Export.h"

// code: the driver's message kind (0 for errors without a number of their own). The text
// belongs to the driver and is valid only during the call. A null LogCallback means no reports.
typedef void (*LogCallback)(int32_t code, const char* text);

// Called on the sending thread with the driver's copy of the frame, before it is queued or sent.
typedef void (*SendCallback)(const CANMsg* msg);

// Stores fn as the process-wide send callback; null removes it.
NUVARO_EXTERN_C void NUVARO_RegisterSendCallback(SendCallback fn);
