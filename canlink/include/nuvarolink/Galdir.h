// GALDIR: the Ethernet CAN adapter, reached over one TCP connection (nuvarolink/GaldirPacket.h
// has the bytes). A caller prepares an adapter record, selects it as the actual adapter and opens
// it; a watchdog thread then connects, reconnects when the adapter's status reports stop, and a
// send and a receive thread move frames between the two queues and the connection.
//
// Every function that takes no record acts on the actual adapter. The functions named like the
// dispatch pointers have their shapes (nuvarolink/Dispatch.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "nuvarolink/BitRate.h"
#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Callbacks.h"
#include "nuvarolink/Export.h"
#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Thread.h"

class SocketClient;
class GaldirFrameQueue;    // FIFO of frames, owned by the record
struct GaldirDriverState;  // open/close and pause bookkeeping, owned by the record

// The queues' bounds a prepared record starts with (see the record's limit fields).
inline constexpr uint32_t kGaldirTransmitLimit = 8192;      // frames
inline constexpr uint32_t kGaldirReceiveLimit = 65536;      // frames
inline constexpr uint32_t kGaldirTransmitMaxAgeMs = 3000;  // a normal connect takes well under 1 s

// The adapter record. Callers read the status and settings fields directly; the fields written
// by the driver's threads are atomic so that such reads are well defined. statusReports and
// settingsReports count the stored reports: read one, then the fields it covers.
struct GaldirAdapter {
    SocketClient* connection;  // current connection, null while not connected
    uint8_t address[4];        // IPv4, first byte = leftmost number
    uint32_t port;
    int32_t bitRate;  // CAN_SPEED given at open
    GaldirFrameQueue* receiveQueue;
    GaldirFrameQueue* transmitQueue;
    nuvo_base::CThread* sendThread;
    nuvo_base::CThread* receiveThread;
    nuvo_base::CThread* watchdogThread;
    std::atomic<int32_t> checkCounter;  // 255: opened, not yet connected
    nuvo_base::CCriticalSection transmitLock;  // transmit queue and every write to the connection
    nuvo_base::CCriticalSection receiveLock;   // receive queue
    std::atomic<uint8_t> tec;
    std::atomic<uint8_t> rec;
    std::atomic<uint32_t> rst;
    std::atomic<uint8_t> statusByte12;
    std::atomic<uint8_t> statusByte13;
    std::atomic<uint32_t> statusValue14;
    std::atomic<uint32_t> statusValue16;
    std::atomic<uint32_t> statusByte18;
    uint8_t settingsAddress[14];  // bytes 11..24 of the last settings report
    uint32_t settingsNumber;
    int32_t settingsBitRate;  // CAN_SPEED
    bool settingsFlag;
    uint32_t settingsByte10;
    uint32_t settingsFinalByte;
    LogCallback log;
    std::atomic<uint32_t> statusReports;
    std::atomic<uint32_t> settingsReports;
    GaldirDriverState* driver;
    // Queue bounds, taken at every use, so they may be changed at any time. A send that finds
    // transmitLimit frames queued returns false. A frame from the adapter that finds
    // receiveLimit frames queued is dropped and counted in receiveOverflows, and the log says
    // "GALDIR receive queue full: frames lost" when the first is dropped and "GALDIR receive
    // queue overflow: N frames lost" when frames fit again. A frame still queued for sending
    // transmitMaxAgeMs after it was handed over (the adapter unreachable, or the adapter closed
    // meanwhile) is dropped instead of sent late, counted in transmitExpired and reported as
    // "GALDIR transmit queue: N frames older than M ms dropped".
    std::atomic<uint32_t> transmitLimit;
    std::atomic<uint32_t> receiveLimit;
    std::atomic<uint32_t> transmitMaxAgeMs;
    std::atomic<uint32_t> receiveOverflows;
    std::atomic<uint32_t> transmitExpired;
};

// Registry. A record is made by PrepareAdapter and destroyed by DestroyAdapter; it is closed
// first if it is still open, and stops being the actual adapter.
NUVARO_EXTERN_C GaldirAdapter* GALDIR_PrepareAdapter(const uint8_t* address, uint32_t port);
// Null for a null record or address, and the record unchanged while it is open.
NUVARO_EXTERN_C GaldirAdapter* GALDIR_PrepareExistingAdapter(GaldirAdapter* record, const uint8_t* address,
                                                             uint8_t port);
NUVARO_EXTERN_C void GALDIR_DestroyAdapter(GaldirAdapter* record);
NUVARO_EXTERN_C GaldirAdapter* GALDIR_SetActualAdapter(GaldirAdapter* record);
NUVARO_EXTERN_C GaldirAdapter* GALDIR_SelectActualAdapter(GaldirAdapter* record);
// Holds the adapter access lock until GALDIR_UnselectActualAdapterAccess.
NUVARO_EXTERN_C GaldirAdapter* GALDIR_SelectActualAdapterAccess(GaldirAdapter* record);
NUVARO_EXTERN_C void GALDIR_UnselectActualAdapterAccess();

// Stores rate, log callback, address and port and starts the watchdog, which connects. False
// without an actual adapter, for a null address, a port above 65535, or when already open.
NUVARO_EXTERN_C bool GALDIR_Open(int32_t rate, LogCallback log, const uint8_t* address, uint32_t port);
// Stops the watchdog, then disconnects. Queued frames stay in both queues. False only without
// an actual adapter; closing a closed adapter does nothing.
NUVARO_EXTERN_C bool GALDIR_Close();

// Queues a copy for the send thread, connected or not; the wire carries its Id29. Sends take a
// DLC above 8 as 8. False, and nothing queued, when the transmit queue is full.
NUVARO_EXTERN_C bool GALDIR_SendCANMessage(CANMsg msg);
// Build a frame with consistent Id11/Id18/Id29 and queue it as GALDIR_SendCANMessage does. A
// null data pointer means eight zero bytes. The standard identifier is taken as 16 bits.
NUVARO_EXTERN_C bool GALDIR_SendStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data);
NUVARO_EXTERN_C bool GALDIR_SendExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc,
                                                const uint8_t* data);
NUVARO_EXTERN_C bool GALDIR_SendExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc,
                                                  const uint8_t* data);
// The adapter takes no controller register images: false.
NUVARO_EXTERN_C bool GALDIR_SendRegisterMessage(const uint8_t* bytes);

// Take the oldest received frame; false (and nothing written) on an empty queue or a null output.
NUVARO_EXTERN_C bool GALDIR_GetCANMessage(CANMsg* msg);
NUVARO_EXTERN_C bool GALDIR_GetMessage11_18(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr,
                                            uint8_t* dlc, uint8_t* data);
NUVARO_EXTERN_C bool GALDIR_GetMessage29(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t* dlc,
                                         uint8_t* data);
// True at once when a frame is queued, else as soon as one arrives; false on time-out
// (0xFFFFFFFF: no limit), without an actual adapter, at once on a closed adapter, and as soon
// as the adapter is closed during the wait.
NUVARO_EXTERN_C bool GALDIR_WaitForRxMessage(uint32_t timeoutMs);

NUVARO_EXTERN_C uint32_t GALDIR_GetRXBufferLength();
NUVARO_EXTERN_C uint32_t GALDIR_GetTXBufferLength();
NUVARO_EXTERN_C uint8_t GALDIR_GetTEC();
NUVARO_EXTERN_C uint8_t GALDIR_GetREC();
NUVARO_EXTERN_C uint32_t GALDIR_GetRST();

// Empties both queues: frames received and not taken, and frames not yet sent.
NUVARO_EXTERN_C void GALDIR_ClearBuffers();
// Frames are always stamped and the counters always reported: these do nothing.
NUVARO_EXTERN_C void GALDIR_SetTimeStampMode(bool on);
NUVARO_EXTERN_C void GALDIR_EnableReadTEC(bool on);
NUVARO_EXTERN_C void GALDIR_EnableReadREC(bool on);

// Requests to a connected adapter; without a connection they send nothing.
NUVARO_EXTERN_C void GALDIR_SendGetFullSettings();
NUVARO_EXTERN_C void GALDIR_SendGetFullEEPROMSettings();
NUVARO_EXTERN_C void GALDIR_SendInterfaceReset();
NUVARO_EXTERN_C void GALDIR_SendSetFullSettings(int32_t rate, uint8_t flag, const uint8_t* firstAddress,
                                                const uint8_t* secondAddress, const uint8_t* sixByteAddress,
                                                uint16_t number, uint8_t finalByte);

// Boot mode (one switch for the whole library): Enable pauses the open actual adapter's
// watchdog, resets the adapter and reconnects with the boot-mode packet instead of the set-up
// packets; Disable disconnects and lets the watchdog reconnect. Repeated calls are harmless.
NUVARO_EXTERN_C void GALDIR_EnableBootmode();
NUVARO_EXTERN_C void GALDIR_DisableBootmode();
