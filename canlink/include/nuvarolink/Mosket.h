// MOSKET: the adapter whose work is done by functions the calling program registers. A program
// puts its own CAN transport behind the NUVARO functions this way. The functions live in one
// process-wide table of slots; every forwarding function runs the registered function on the
// caller's thread and works whenever its slot is set (the library does not track "open").
// The registered functions are responsible for their own thread safety.
#pragma once

#include <stdint.h>

#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Export.h"

// Shapes of the registered functions.
typedef uint8_t (*MosketInitFnc)(uint32_t openArgument);  // nonzero = opened
typedef void (*MosketCloseFnc)();
typedef void (*MosketSendFnc)(CANMsg msg);
typedef uint8_t (*MosketReceiveFnc)(CANMsg* msg);  // nonzero = a frame was written
typedef uint32_t (*MosketLengthFnc)();
typedef void (*MosketWaitFnc)(uint32_t timeoutMs);
typedef uint8_t (*MosketCounterFnc)();
typedef void (*MosketErrorFnc)();  // stored, never called

// Registration: each stores its function (null allowed) in its slot.
NUVARO_EXTERN_C void MOSKET_SetErrorFnc(MosketErrorFnc fn);
NUVARO_EXTERN_C void MOSKET_SetInitFnc(MosketInitFnc fn);
NUVARO_EXTERN_C void MOSKET_SetCloseFnc(MosketCloseFnc fn);
NUVARO_EXTERN_C void MOSKET_SetSendFnc(MosketSendFnc fn);
NUVARO_EXTERN_C void MOSKET_SetReceiveFnc(MosketReceiveFnc fn);
NUVARO_EXTERN_C void MOSKET_SetRxLengthFnc(MosketLengthFnc fn);
NUVARO_EXTERN_C void MOSKET_SetTxLengthFnc(MosketLengthFnc fn);
NUVARO_EXTERN_C void MOSKET_SetWaitForMessageFnc(MosketWaitFnc fn);
NUVARO_EXTERN_C void MOSKET_SetRECFnc(MosketCounterFnc fn);
NUVARO_EXTERN_C void MOSKET_SetTECFnc(MosketCounterFnc fn);

// Stores the eight functions (the length slots stay), then calls init(openArgument). On success
// binds the NUVARO dispatch pointers to the MOSKET functions and returns true.
NUVARO_EXTERN_C bool MOSKET_Open(uint32_t openArgument, MosketErrorFnc error, MosketInitFnc init,
                                 MosketCloseFnc close, MosketSendFnc send, MosketReceiveFnc receive,
                                 MosketWaitFnc wait, MosketCounterFnc rec, MosketCounterFnc tec);
// As MOSKET_Open with the functions already registered.
NUVARO_EXTERN_C bool MOSKET_Open_Ext(uint32_t openArgument);
// Calls the close function; false when none is registered. The slots keep their values. A
// reader waiting in MOSKET_WaitForRxMessage returns (false) within 100 ms, even when the
// program's wait function does not notice the close.
NUVARO_EXTERN_C bool MOSKET_Close();

// Forwarding. Send hands the registered send callback a copy first, then passes that copy
// (with the callback's changes) on; false when no send function is registered.
NUVARO_EXTERN_C bool MOSKET_SendCANMessage(CANMsg msg);
NUVARO_EXTERN_C bool MOSKET_GetCANMessage(CANMsg* msg);
NUVARO_EXTERN_C uint32_t MOSKET_GetRXBufferLength();
NUVARO_EXTERN_C uint32_t MOSKET_GetTXBufferLength();
NUVARO_EXTERN_C uint8_t MOSKET_GetREC();
NUVARO_EXTERN_C uint8_t MOSKET_GetTEC();
// Calls the wait function; always false, so callers go on to try a receive. A time-out above
// 100 ms (0xFFFFFFFF: none) reaches the wait function in slices of at most 100 ms, until one
// returns early (a frame came), the receive-length function reports a frame, the time is up or
// MOSKET_Close is called.
//
// MOSKET itself queues no frame: the bounds of the transmit and receive queues are those of the
// program's own functions, and a frame its send function drops is the program's to report.
NUVARO_EXTERN_C bool MOSKET_WaitForRxMessage(uint32_t timeoutMs);
NUVARO_EXTERN_C uint32_t MOSKET_GetRST();

// Not forwarded: the six below return false having sent or received nothing; the rest do
// nothing.
NUVARO_EXTERN_C bool MOSKET_SendStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data);
NUVARO_EXTERN_C bool MOSKET_SendExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc,
                                                const uint8_t* data);
NUVARO_EXTERN_C bool MOSKET_SendExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc,
                                                  const uint8_t* data);
NUVARO_EXTERN_C bool MOSKET_GetMessage11_18(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr,
                                            uint8_t* dlc, uint8_t* data);
NUVARO_EXTERN_C bool MOSKET_GetMessage29(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t* dlc,
                                         uint8_t* data);
NUVARO_EXTERN_C bool MOSKET_SendRegisterMessage(const uint8_t* bytes);
NUVARO_EXTERN_C void MOSKET_ClearBuffers();
NUVARO_EXTERN_C void MOSKET_SetTimeStampMode(bool on);
NUVARO_EXTERN_C void MOSKET_EnableReadREC(bool on);
NUVARO_EXTERN_C void MOSKET_EnableReadTEC(bool on);
