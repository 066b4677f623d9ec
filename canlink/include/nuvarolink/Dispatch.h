// The eighteen dispatch pointers: one set of names through which a program drives whichever
// adapter family the dispatch layer has bound. They are zero when the library is loaded; a
// program prepares the dispatch layer before calling through any of them.
#pragma once

#include <stdint.h>

#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Export.h"

// Function shapes. Every family exports one function of each shape, named <FAMILY>_<operation>.
typedef bool (*NuvaroSendCANMessageFn)(CANMsg msg);
typedef bool (*NuvaroSendStandardMessageFn)(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data);
typedef bool (*NuvaroSendExtendedMessageFn)(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc,
                                            const uint8_t* data);
typedef bool (*NuvaroSendExtendedMessage29Fn)(uint32_t id29, uint8_t rtr, uint8_t dlc, const uint8_t* data);
// The bytes' meaning is the bound driver's (the USB adapter takes 13 bytes).
typedef bool (*NuvaroSendRegisterMessageFn)(const uint8_t* bytes);
typedef bool (*NuvaroGetCANMessageFn)(CANMsg* msg);
typedef bool (*NuvaroGetMessage11_18Fn)(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr,
                                        uint8_t* dlc, uint8_t* data);
typedef bool (*NuvaroGetMessage29Fn)(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t* dlc,
                                     uint8_t* data);
typedef void (*NuvaroSetFlagFn)(bool on);
typedef uint32_t (*NuvaroGetCountFn)();
typedef void (*NuvaroClearBuffersFn)();
typedef uint8_t (*NuvaroGetCounterFn)();
typedef bool (*NuvaroWaitForRxMessageFn)(uint32_t timeoutMs);

NUVARO_EXTERN_C NuvaroSendCANMessageFn NUVARO_SendCANMessage;
NUVARO_EXTERN_C NuvaroSendStandardMessageFn NUVARO_SendStandardMessage;
NUVARO_EXTERN_C NuvaroSendExtendedMessageFn NUVARO_SendExtendedMessage;
NUVARO_EXTERN_C NuvaroSendExtendedMessage29Fn NUVARO_SendExtendedMessage29;
NUVARO_EXTERN_C NuvaroSendRegisterMessageFn NUVARO_SendRegisterMessage;
NUVARO_EXTERN_C NuvaroGetCANMessageFn NUVARO_GetCANMessage;
NUVARO_EXTERN_C NuvaroGetMessage11_18Fn NUVARO_GetMessage11_18;
NUVARO_EXTERN_C NuvaroGetMessage29Fn NUVARO_GetMessage29;
NUVARO_EXTERN_C NuvaroSetFlagFn NUVARO_SetTimeStampMode;
NUVARO_EXTERN_C NuvaroGetCountFn NUVARO_GetRXBufferLength;
NUVARO_EXTERN_C NuvaroGetCountFn NUVARO_GetTXBufferLength;
NUVARO_EXTERN_C NuvaroClearBuffersFn NUVARO_ClearBuffers;
NUVARO_EXTERN_C NuvaroGetCounterFn NUVARO_GetREC;
NUVARO_EXTERN_C NuvaroGetCounterFn NUVARO_GetTEC;
NUVARO_EXTERN_C NuvaroGetCountFn NUVARO_GetRST;
NUVARO_EXTERN_C NuvaroSetFlagFn NUVARO_EnableReadTEC;
NUVARO_EXTERN_C NuvaroSetFlagFn NUVARO_EnableReadREC;
NUVARO_EXTERN_C NuvaroWaitForRxMessageFn NUVARO_WaitForRxMessage;
