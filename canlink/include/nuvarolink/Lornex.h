// LORNEX parallel-port adapter: an MCP2510 (MCP2515 on revision 1 of the high-speed variant)
// driven by SPI over the PC parallel port. One adapter per process. While it is open, a 1 ms
// service thread moves frames between the controller and two queues (polling without pause
// while frames keep moving), and an optional delivery thread hands received frames to a callback.
//
// The eighteen functions that have a NUVARO_ dispatch pointer of the same name have its shape
// (nuvarolink/Dispatch.h). Functions marked "SPI lock" take the recursive SPI lock themselves;
// all controller functions do, so they may be called with or without the lock held.
#pragma once

#include <stdint.h>

#include "nuvarolink/BitRate.h"
#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Callbacks.h"
#include "nuvarolink/Export.h"

#ifndef __cplusplus
typedef enum CAN_SPEED CAN_SPEED;
#endif

// A register image: SIDH, SIDL, EID8, EID0, DLC, then up to eight data bytes.
enum { kLornexImageBytes = 13 };

// A frame as the controller's registers hold it, followed by its reception time.
typedef struct MCPMsg {
    uint8_t SIDH;
    uint8_t SIDL;  // bit 3: extended; bit 4: remote request of a received standard frame
    uint8_t EID8;
    uint8_t EID0;
    uint8_t DLC;   // bits 0..3: length; bit 6: remote request
    uint8_t Data[8];
    uint16_t Hour;
    uint16_t Minute;
    uint16_t Second;
    uint16_t Millisecond;
    uint32_t TimeStamp;  // always 0: the adapter has no clock of its own
} MCPMsg;

// Runs on the delivery thread; the record is freed when the callback returns. Neither this nor
// the log callback (which runs on the service thread, under the SPI lock) may call LORNEX_Close:
// close waits for the very thread the callback runs on.
typedef void (*LornexReceiveCallback)(const MCPMsg* msg);

// Adapter variants: 0 high-speed rev. 0, 1 high-speed rev. 1 (MCP2515 buffer instructions),
// 2 low-speed rev. 0, 3 single-wire rev. 0; any other number acts as 2.

// ---- SPI lock ----
NUVARO_EXTERN_C void LORNEX_EnterCriticalSectionSPI();
NUVARO_EXTERN_C void LORNEX_LeaveCriticalSectionSPI();

// ---- Open and close ----
// port: I/O address of the data register (888 = 0x378). priority: 0 time-critical, 1 highest,
// anything else normal. False when the port cannot be used (log code 10), no controller answers
// (code 0), or the adapter is already open.
NUVARO_EXTERN_C bool LORNEX_Open(uint16_t port, CAN_SPEED speed, LogCallback log,
                                 LornexReceiveCallback receive, uint32_t variant, bool oneShot, bool passive,
                                 uint32_t priority);
// Stops the threads and releases the port; the queues keep their records. Always true.
NUVARO_EXTERN_C bool LORNEX_Close();
// Reset (hardware reset line) and full set-up with default filters; pause: hold the service
// thread off for the duration.
NUVARO_EXTERN_C void LORNEX_HWReset(CAN_SPEED speed, bool pause);
// Full set-up without a hardware reset, filters and masks untouched.
NUVARO_EXTERN_C void LORNEX_Reset(CAN_SPEED speed, bool pause);
NUVARO_EXTERN_C void LORNEX_SetupWithDefaultFilters(CAN_SPEED speed);
NUVARO_EXTERN_C void LORNEX_Setup(CAN_SPEED speed);

// ---- Bit rate ----
NUVARO_EXTERN_C void LORNEX_SetCANSpeed(CAN_SPEED speed, bool write);
// Segments and jump width count from 1 and are clamped to 1..8 and 1..4, the prescaler to 63.
NUVARO_EXTERN_C void LORNEX_SetParamSpeed(uint8_t prescaler, uint8_t jumpWidth, uint8_t propSeg,
                                          uint8_t phaseSeg1, uint8_t phaseSeg2, bool tripleSampling,
                                          bool write);
NUVARO_EXTERN_C void LORNEX_SetRegSpeed(uint8_t cnf1, uint8_t cnf2, uint8_t cnf3, bool write);
NUVARO_EXTERN_C uint32_t LORNEX_GetSpeed();

// ---- Modes ----
NUVARO_EXTERN_C void LORNEX_SetConfigMode();
NUVARO_EXTERN_C void LORNEX_SetNormalMode();
NUVARO_EXTERN_C void LORNEX_SetLoopbackMode();
NUVARO_EXTERN_C void LORNEX_SetListenOnlyMode();
// 0 configuration, 1 normal, 2 loop-back, 3 listen-only; other values are only stored.
NUVARO_EXTERN_C void LORNEX_SetMode(uint32_t mode);
NUVARO_EXTERN_C uint32_t LORNEX_GetMode();
NUVARO_EXTERN_C void LORNEX_SetOneShotMode(bool on);
// When on, the service thread transmits nothing; frames wait in the transmit queue.
NUVARO_EXTERN_C void LORNEX_SetPassiveMode(bool on);

// ---- Acceptance filters and masks (4-byte register images SIDH, SIDL, EID8, EID0) ----
NUVARO_EXTERN_C void LORNEX_SetDefaultFilters();
// Buffer 0: mask, a, b (returns 2); buffer 1: mask, a..d (returns 4); other buffers -1.
NUVARO_EXTERN_C int32_t LORNEX_SetMaskGroup(uint8_t buffer, const uint8_t* mask, const uint8_t* a,
                                            const uint8_t* b, const uint8_t* c, const uint8_t* d);
NUVARO_EXTERN_C int32_t LORNEX_SetFilterMask(uint8_t mask, const uint8_t* value);
NUVARO_EXTERN_C int32_t LORNEX_GetFilterMask(uint8_t mask, uint8_t* value);
NUVARO_EXTERN_C int32_t LORNEX_SetFilterFilter(uint8_t filter, const uint8_t* value);
NUVARO_EXTERN_C int32_t LORNEX_GetFilterFilter(uint8_t filter, uint8_t* value);

// ---- Single-wire transceiver enable pin (variant 3 only; others return false) ----
NUVARO_EXTERN_C bool LORNEX_SiWi_SetEnablePin(bool on);
NUVARO_EXTERN_C bool LORNEX_SiWi_GetEnablePin(uint8_t* on);

// ---- Error counters ----
NUVARO_EXTERN_C uint8_t LORNEX_ReadTEC();
NUVARO_EXTERN_C uint8_t LORNEX_ReadREC();
NUVARO_EXTERN_C void LORNEX_EnableReadTEC(bool on);
NUVARO_EXTERN_C void LORNEX_EnableReadREC(bool on);
NUVARO_EXTERN_C uint8_t LORNEX_GetTEC();
NUVARO_EXTERN_C uint8_t LORNEX_GetREC();
NUVARO_EXTERN_C uint32_t LORNEX_GetRST();

// ---- Queued sends (true once queued; a length above 8 is sent as 8) ----
// The transmit queue holds at most 8192 frames: a send beyond that returns false.
NUVARO_EXTERN_C bool LORNEX_SendCANMessage(CANMsg msg);
NUVARO_EXTERN_C bool LORNEX_SendStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data);
NUVARO_EXTERN_C bool LORNEX_SendExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc,
                                                const uint8_t* data);
NUVARO_EXTERN_C bool LORNEX_SendExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc,
                                                  const uint8_t* data);
// Queues a copy of the record as it is.
NUVARO_EXTERN_C bool LORNEX_SendMCPMessage(const MCPMsg* msg);
NUVARO_EXTERN_C bool LORNEX_SendMessage(const MCPMsg* msg);
// The adapter has no raw register frames: nothing is sent, false.
NUVARO_EXTERN_C bool LORNEX_SendRegisterMessage(const uint8_t* bytes);

// ---- Receives (oldest record first; false and nothing written on an empty queue) ----
// Frames come in bus order. The receive queue holds at most 8192 frames; a frame received beyond
// that is dropped and reported (log code 11, "WARNING: LORNEX - Receive Queue Full, N frames
// dropped" with the total since open), as a frame the controller had no room for is (codes 1,
// 2). Only when the service thread stalls (is pre-empted) right after freeing the controller's
// first receive buffer for longer than a frame, and both buffers are full after it, can their
// order not be told; such a stall is reported with code 12, "WARNING: LORNEX - Receive Order
// Uncertain, count N".
// DLC reports at most 8; Id29 is Id11 << 18 + Id18 for extended frames, Id11 otherwise.
NUVARO_EXTERN_C bool LORNEX_GetCANMessage(CANMsg* msg);
NUVARO_EXTERN_C bool LORNEX_GetMessage11_18(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr,
                                            uint8_t* dlc, uint8_t* data);
NUVARO_EXTERN_C bool LORNEX_GetMessage29(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t* dlc,
                                         uint8_t* data);
// Hands the record over; free it with LORNEX_DeleteMessage.
NUVARO_EXTERN_C bool LORNEX_GetMessage(MCPMsg** msg);
NUVARO_EXTERN_C void LORNEX_DeleteMessage(MCPMsg* msg);
// No such records exist on this adapter: false, nothing written.
NUVARO_EXTERN_C bool LORNEX_GetMCPMessage(MCPMsg* msg);
// Empties both queues.
NUVARO_EXTERN_C void LORNEX_ClearBuffers();
NUVARO_EXTERN_C uint32_t LORNEX_GetRXBufferLength();
NUVARO_EXTERN_C uint32_t LORNEX_GetTXBufferLength();
// True at once when a record is queued, else when one arrives within the time-out. True means
// a record may be there (another thread can have taken it). LORNEX_Close releases every waiting
// caller with false; on a closed adapter a wait without limit (0xFFFFFFFF) returns false at once.
NUVARO_EXTERN_C bool LORNEX_WaitForRxMessage(uint32_t timeoutMs);
NUVARO_EXTERN_C void LORNEX_SetTimeStampMode(bool on);
NUVARO_EXTERN_C void LORNEX_SetTimeStamp(MCPMsg* msg);

// ---- Register level: act on the controller at once (SPI lock) ----
// Loads transmit buffer 0..2 with 5 + length bytes of the image and requests its transmission.
NUVARO_EXTERN_C void LORNEX_Send(uint8_t buffer, const uint8_t* image);
// Reads receive buffer 0 or 1 into a 13-byte image and clears its receive flag.
NUVARO_EXTERN_C void LORNEX_Get(uint8_t buffer, uint8_t* image);

// ---- Register images (pure functions on a caller's image) ----
NUVARO_EXTERN_C void LORNEX_SetStandardId(uint8_t* image, uint32_t id);
NUVARO_EXTERN_C void LORNEX_SetExtendedId(uint8_t* image, uint32_t id11, uint32_t id18);
NUVARO_EXTERN_C void LORNEX_SetExtendedId29(uint8_t* image, uint32_t id29);
// False and no change for a length above 8.
NUVARO_EXTERN_C bool LORNEX_SetDLC(uint8_t* image, bool rtr, uint8_t dlc);
NUVARO_EXTERN_C void LORNEX_GetDLC1(const uint8_t* image, uint8_t* rtr, uint8_t* dlc);
NUVARO_EXTERN_C void LORNEX_GetDLC2(const uint8_t* image, uint8_t* rtr, uint8_t* dlc);
// Returns the extended flag.
NUVARO_EXTERN_C uint8_t LORNEX_GetId1(const uint8_t* image, uint16_t* id11, uint32_t* id18);
NUVARO_EXTERN_C uint8_t LORNEX_GetId2(const uint8_t* image, uint16_t* id11, uint32_t* id18);
