// FENTRA USB adapter: open and close, the message functions, controller configuration and
// register access, status, errors and statistics. Every function acts on the actual adapter
// unless it takes a record.
#pragma once

#include <stdint.h>

#include "nuvarolink/BitRate.h"
#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Callbacks.h"
#include "nuvarolink/Export.h"

// ---- Adapter records (prepare, select, destroy) ----
typedef struct FentraAdapter FentraAdapter;  // opaque to callers
NUVARO_EXTERN_C FentraAdapter* FENTRA_PrepareAdapter();
NUVARO_EXTERN_C FentraAdapter* FENTRA_PrepareAdapterEEPROM();
NUVARO_EXTERN_C FentraAdapter* FENTRA_PrepareAdapterEx(int32_t openMode, const char* text);
NUVARO_EXTERN_C FentraAdapter* FENTRA_SetDefaultAdapter(FentraAdapter* record);
NUVARO_EXTERN_C FentraAdapter* FENTRA_PrepareAdapter2(FentraAdapter* record);
NUVARO_EXTERN_C void FENTRA_DestroyAdapter(FentraAdapter* record);
NUVARO_EXTERN_C FentraAdapter* FENTRA_SelectActualAdapter(FentraAdapter* record);
NUVARO_EXTERN_C FentraAdapter* FENTRA_SetActualAdapter(FentraAdapter* record);
NUVARO_EXTERN_C FentraAdapter* FENTRA_SelectActualAdapterAccess(FentraAdapter* record);
NUVARO_EXTERN_C void FENTRA_UnselectActualAdapterAccess();
// Every FENTRA call made on the calling thread acts on `record` (null: on the actual adapter
// again), without the access lock: several threads can each open or close an adapter of their
// own at the same time. Returns the record.
NUVARO_EXTERN_C FentraAdapter* FENTRA_SelectThreadAdapter(FentraAdapter* record);

#if defined(__GNUC__)
#define FENTRA_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define FENTRA_PRINTF_FORMAT(f, a)
#endif

// Snapshot of an open adapter's queues and counters (FENTRA_GetStatistics).
typedef struct UsbStatistics {
    uint32_t UsbRxBytes;
    uint32_t RxFramesWaiting;
    uint32_t AnswersReadReg;       // answer queue 0x10
    uint32_t AnswersWriteReg;      // 0x12
    uint32_t AnswersWriteReadReg;  // 0x14
    uint32_t AnswersBitMod;        // 0x15
    uint32_t AnswersBitModRead;    // 0x16
    uint32_t UsbTxBytes;
    uint32_t TxFramesWaiting;
    uint32_t RequestsReadReg;
    uint32_t RequestsWriteReg;
    uint32_t RequestsWriteReadReg;
    uint32_t RequestsBitMod;
    uint32_t RequestsBitModRead;
    uint8_t ReportValue1;
    uint8_t ReportValue2;
    uint8_t TEC;
    uint8_t REC;
    uint32_t Timeouts;
    uint32_t Answers;
    uint32_t WriteErrors;
    uint32_t ReadErrors;
    uint32_t ReportWord;
    uint32_t FramesSent;
    uint32_t FramesReceived;
    uint32_t TxRequeues;
    uint32_t FramingErrors;
} UsbStatistics;

// ---- Open, close ----
NUVARO_EXTERN_C bool FENTRA_Open(int32_t rate, bool threads, LogCallback log, int32_t unused);
NUVARO_EXTERN_C bool FENTRA_OpenListenOnly(int32_t rate, bool threads, LogCallback log);
NUVARO_EXTERN_C bool FENTRA_Close();
NUVARO_EXTERN_C bool FENTRA_CloseExt();
NUVARO_EXTERN_C void FENTRA_CloseErrorChannel();

// ---- Messages ----
NUVARO_EXTERN_C bool FENTRA_SendCANMessage(CANMsg msg);
NUVARO_EXTERN_C bool FENTRA_SendPriorityCANMessage(CANMsg msg);
NUVARO_EXTERN_C bool FENTRA_SendStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data);
NUVARO_EXTERN_C bool FENTRA_SendPriorityStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc,
                                                        const uint8_t* data);
NUVARO_EXTERN_C bool FENTRA_SendExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc,
                                                const uint8_t* data);
NUVARO_EXTERN_C bool FENTRA_SendPriorityExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr,
                                                        uint8_t dlc, const uint8_t* data);
NUVARO_EXTERN_C bool FENTRA_SendExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc,
                                                  const uint8_t* data);
NUVARO_EXTERN_C bool FENTRA_SendPriorityExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc,
                                                          const uint8_t* data);
// 13 bytes: frame information, identifier and data in the SJA1000 transmit-buffer layout.
NUVARO_EXTERN_C bool FENTRA_SendRegisterMessage(const uint8_t* bytes);
NUVARO_EXTERN_C bool FENTRA_SendSJAMessage(const uint8_t* image);

NUVARO_EXTERN_C bool FENTRA_GetCANMessage(CANMsg* msg);
// time: hour, minute, second, millisecond (16-bit each), then the 32-bit stamp.
NUVARO_EXTERN_C bool FENTRA_GetMessage11_18_t(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr,
                                              uint8_t* dlc, uint8_t* data, uint8_t* time);
NUVARO_EXTERN_C bool FENTRA_GetMessage11_18(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr,
                                            uint8_t* dlc, uint8_t* data);
NUVARO_EXTERN_C bool FENTRA_GetMessage29(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t* dlc,
                                         uint8_t* data);
NUVARO_EXTERN_C bool FENTRA_GetSJAMessage();
NUVARO_EXTERN_C bool FENTRA_SimulateCANMessage(CANMsg msg);
NUVARO_EXTERN_C bool FENTRA_WaitForRxMessage(uint32_t timeoutMs);
NUVARO_EXTERN_C bool FENTRA_WaitForRxMessage2(uint32_t timeoutMs, FentraAdapter* record);
NUVARO_EXTERN_C uint32_t FENTRA_GetRXBufferLength();
NUVARO_EXTERN_C uint32_t FENTRA_GetTXBufferLength();
NUVARO_EXTERN_C void FENTRA_ClearBuffers();
NUVARO_EXTERN_C void FENTRA_SetTimeStampMode(bool on);
// Queue limits of the actual adapter in frames (0 keeps a limit as it is; defaults 16384 to send,
// 65536 received). A send that finds the transmit queue full returns false; a frame received
// into a full receive queue is dropped, counted and reported (code 9).
NUVARO_EXTERN_C void FENTRA_SetQueueLimits(uint32_t transmitFrames, uint32_t receiveFrames);
// Frames dropped because the receive queue was full, since the open.
NUVARO_EXTERN_C uint32_t FENTRA_GetReceiveOverflows();
// Frames the adapter put on the bus after a frame handed over later, since the open (code 10):
// only when frames reached the adapter past the transmit thread's knowledge (HWSync slots, raw
// frame packets, a purge of the link while frames were under way).
NUVARO_EXTERN_C uint32_t FENTRA_GetTransmitReordered();
// Frames the actual adapter's transmit buffer holds, as the caller knows it (default 20, what every
// model holds; clamped to 1..1024; kept across opens). The driver writes no more frames than fit
// in it: a larger value lets a larger adapter keep the bus busy behind a slow USB link; one larger
// than the adapter holds brings refusals, and a frame may then leave after a later one (counted
// and reported with code 10). Returns the value in force, 0 without an adapter.
NUVARO_EXTERN_C uint32_t FENTRA_SetAdapterBufferFrames(uint32_t frames);
NUVARO_EXTERN_C uint32_t FENTRA_GetAdapterBufferFrames();

// ---- Requests answered by the adapter ----
NUVARO_EXTERN_C bool FENTRA_Loopback();
NUVARO_EXTERN_C bool FENTRA_GetMode(int32_t* mode);
NUVARO_EXTERN_C bool FENTRA_ReadReg(int32_t reg, uint8_t* value);
NUVARO_EXTERN_C bool FENTRA_WriteReg(int32_t reg, int32_t value);
NUVARO_EXTERN_C bool FENTRA_WriteReadReg(int32_t reg, int32_t value, uint8_t* readBack);
NUVARO_EXTERN_C bool FENTRA_BitModReg(int32_t reg, int32_t mask, int32_t value);
NUVARO_EXTERN_C bool FENTRA_BitModReadReg(int32_t reg, int32_t mask, int32_t value, uint8_t* readBack);
NUVARO_EXTERN_C bool FENTRA_WriteInstruction(int32_t first, int32_t second);
NUVARO_EXTERN_C bool FENTRA_ReadInstruction();
// text must hold 13 bytes.
NUVARO_EXTERN_C bool FENTRA_GetFirmwareVersion(char* text);

// ---- Requests without answer ----
NUVARO_EXTERN_C bool FENTRA_SetMode(int32_t mode);
NUVARO_EXTERN_C bool FENTRA_Command0(int32_t sub);
NUVARO_EXTERN_C bool FENTRA_Command1(int32_t sub, int32_t a);
NUVARO_EXTERN_C bool FENTRA_Command2(int32_t sub, int32_t a, int32_t b);
NUVARO_EXTERN_C bool FENTRA_Command3(int32_t sub, int32_t a, int32_t b, int32_t c);
NUVARO_EXTERN_C bool FENTRA_CmdBasicCAN();
NUVARO_EXTERN_C bool FENTRA_CmdPeliCAN();
NUVARO_EXTERN_C bool FENTRA_CmdResetMode();
NUVARO_EXTERN_C bool FENTRA_CmdOperatingMode();
NUVARO_EXTERN_C bool FENTRA_CmdBaudRate(int32_t btr0, int32_t btr1);
NUVARO_EXTERN_C bool FENTRA_CmdCriticalTransmitLimit(int32_t limit);
NUVARO_EXTERN_C bool FENTRA_CmdReadyTransmitLimit(int32_t limit);
NUVARO_EXTERN_C bool FENTRA_CmdEnableReadTEC(bool on);
NUVARO_EXTERN_C bool FENTRA_CmdEnableReadREC(bool on);

// ---- Controller set-up and settings ----
NUVARO_EXTERN_C void FENTRA_SetupBasic(int32_t rate);
NUVARO_EXTERN_C void FENTRA_ListenOnly(int32_t rate, bool listenOnly);
NUVARO_EXTERN_C void FENTRA_HandResetMode();
NUVARO_EXTERN_C bool FENTRA_HandOperatingMode();
NUVARO_EXTERN_C void FENTRA_BaudRate_Osc16(int32_t rate);
NUVARO_EXTERN_C void FENTRA_BaudRate_Osc20(int32_t rate);
NUVARO_EXTERN_C void FENTRA_SetTimeout(uint32_t ms);
NUVARO_EXTERN_C void FENTRA_SetUSBBlockLimit(uint32_t count);
NUVARO_EXTERN_C void FENTRA_SWSetTransmitCritical(bool on);
NUVARO_EXTERN_C void FENTRA_SetPassiveMode(bool on);
NUVARO_EXTERN_C void FENTRA_SetOneShotMode(bool on);
NUVARO_EXTERN_C void FENTRA_ImproveEMCImmunity(uint32_t count);

// ---- Raw USB access, bypassing the service threads ----
NUVARO_EXTERN_C bool FENTRA_SendUSB(const uint8_t* packet, uint32_t n);
NUVARO_EXTERN_C bool FENTRA_SendUSBLoopback();
NUVARO_EXTERN_C bool FENTRA_SendUSBReadReg(int32_t reg);
NUVARO_EXTERN_C bool FENTRA_SendUSBWriteReg(int32_t reg, int32_t value);
NUVARO_EXTERN_C bool FENTRA_ReadByte(uint8_t* byte);
NUVARO_EXTERN_C uint8_t FENTRA_ReadBytes(uint8_t* buffer, uint8_t count);

// ---- Status, errors, statistics ----
NUVARO_EXTERN_C void FENTRA_CheckUSBStatus(const char* operation);
NUVARO_EXTERN_C void FENTRA_Error(const char* format, ...) FENTRA_PRINTF_FORMAT(1, 2);
NUVARO_EXTERN_C void FENTRA_AdapterError(FentraAdapter* record, const char* format, ...)
    FENTRA_PRINTF_FORMAT(2, 3);
NUVARO_EXTERN_C void FENTRA_ErrorTable(int32_t code);
NUVARO_EXTERN_C void FENTRA_AdapterErrorTable(FentraAdapter* record, int32_t code);
// text: null, or room for 48 bytes.
NUVARO_EXTERN_C bool FENTRA_ErrorCaptureDecoder(uint8_t ecc, char* text);
NUVARO_EXTERN_C bool FENTRA_ErrorCaptureDecoder2(FentraAdapter* record, uint8_t ecc, char* text);
NUVARO_EXTERN_C bool FENTRA_ReadTEC(void* unused);
NUVARO_EXTERN_C bool FENTRA_ReadREC(void* unused);
NUVARO_EXTERN_C bool FENTRA_ReadRST(void* unused);
NUVARO_EXTERN_C uint8_t FENTRA_GetTEC();
NUVARO_EXTERN_C uint8_t FENTRA_GetREC();
NUVARO_EXTERN_C uint32_t FENTRA_GetRST();
NUVARO_EXTERN_C void FENTRA_EnableReadTEC(bool on);
NUVARO_EXTERN_C void FENTRA_EnableReadREC(bool on);
NUVARO_EXTERN_C int32_t FENTRA_GetTransmitErrors();
NUVARO_EXTERN_C void FENTRA_ClearTransmitErrors();
NUVARO_EXTERN_C uint32_t FENTRA_GetLost();
NUVARO_EXTERN_C void FENTRA_GetStatistics(UsbStatistics* statistics);
// The request counts of the close report (ERROR, OK, READ ERROR, WRITE ERROR) of the last open
// of the actual adapter, also once it is closed; false without an actual adapter. Null pointers
// are skipped.
NUVARO_EXTERN_C bool FENTRA_GetRequestCounts(uint32_t* timeouts, uint32_t* answers, uint32_t* readErrors,
                                             uint32_t* writeErrors);

#include "nuvarolink/FentraHousekeeping.h"
