// BRIVEL: the in-process loop-back adapter. Every frame sent is queued straight into the
// adapter's own receive queue, so a program written against the NUVARO functions can run
// without any CAN hardware. One process-wide instance; open it before use, close it after.
//
// Each function has the shape of the dispatch pointer of the same name (nuvarolink/Dispatch.h),
// so the dispatch layer can bind them directly. Data pointers address 8 bytes; all 8 are
// always copied, whatever the DLC says, and the DLC is kept as given (also above 8).
#pragma once

#include <stdint.h>

#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Export.h"

// The queue holds at most this many frames; a send beyond it returns false and queues nothing,
// so no frame is ever dropped once a send has returned true.
#define BRIVEL_QUEUE_LIMIT 65536u

// Empties the queue and switches time-stamp mode off. Always true.
NUVARO_EXTERN_C bool BRIVEL_Open();
// Frees every queued frame and releases every thread waiting in BRIVEL_WaitForRxMessage (it
// returns false). Always true; closing a closed adapter does nothing.
NUVARO_EXTERN_C bool BRIVEL_Close();

// Sends return false only when the adapter is not open or its queue is full.
// Standard frame; the identifier is taken as a 16-bit value (Id11 = Id29 = id).
NUVARO_EXTERN_C bool BRIVEL_SendStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data);
// Extended frame from its upper 11 (taken as 16-bit) and lower 18 identifier bits.
NUVARO_EXTERN_C bool BRIVEL_SendExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc,
                                                const uint8_t* data);
// Extended frame from the whole 29-bit identifier.
NUVARO_EXTERN_C bool BRIVEL_SendExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc,
                                                  const uint8_t* data);
// Queues a copy of the whole record; the send callback sees the caller's record.
NUVARO_EXTERN_C bool BRIVEL_SendCANMessage(CANMsg msg);
// Queues an empty record; the bytes are ignored.
NUVARO_EXTERN_C bool BRIVEL_SendRegisterMessage(const uint8_t* bytes);

// Receives take the oldest frame; on an empty queue they return false and write nothing.
NUVARO_EXTERN_C bool BRIVEL_GetMessage11_18(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr,
                                            uint8_t* dlc, uint8_t* data);
NUVARO_EXTERN_C bool BRIVEL_GetMessage29(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t* dlc,
                                         uint8_t* data);
NUVARO_EXTERN_C bool BRIVEL_GetCANMessage(CANMsg* msg);

// When on, each send stamps the frame with the local time of day.
NUVARO_EXTERN_C void BRIVEL_SetTimeStampMode(bool on);
NUVARO_EXTERN_C uint32_t BRIVEL_GetRXBufferLength();
NUVARO_EXTERN_C void BRIVEL_ClearBuffers();
// True at once when a frame is queued, else after the next send; false on time-out. A true
// result means a frame may be there: it can also follow a send whose frame another thread took.
// False at once when the adapter is closed, also while waiting.
NUVARO_EXTERN_C bool BRIVEL_WaitForRxMessage(uint32_t timeoutMs);

// Nothing to transmit, no controller: these report 0 or do nothing.
NUVARO_EXTERN_C uint32_t BRIVEL_GetTXBufferLength();
NUVARO_EXTERN_C uint32_t BRIVEL_GetRST();
NUVARO_EXTERN_C uint8_t BRIVEL_GetREC();
NUVARO_EXTERN_C uint8_t BRIVEL_GetTEC();
NUVARO_EXTERN_C void BRIVEL_EnableReadREC(bool on);
NUVARO_EXTERN_C void BRIVEL_EnableReadTEC(bool on);
