// The FTDI access layer of the FENTRA driver: the D2XX operations the driver uses, as functions
// over a replaceable backend. The default backend drives real FTDI devices (through libftdi1 on
// Linux, through the vendor's D2XX library on Windows); tests, benchmarks and the demo install the
// simulator backend with InstallBackend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nuvarolink/Export.h"

namespace nuvaro::d2xx {

using FT_STATUS = uint32_t;
enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};
inline constexpr FT_STATUS kLastStatus = FT_OTHER_ERROR;

// "FT_DEVICE_NOT_FOUND" etc. for 1..18; null for FT_OK and unknown values.
NUVARO_API const char* StatusName(FT_STATUS status);

// FT_OpenEx flags.
inline constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr uint32_t FT_OPEN_BY_DESCRIPTION = 2;
// FT_Purge mask bits.
inline constexpr uint32_t FT_PURGE_RX = 1;
inline constexpr uint32_t FT_PURGE_TX = 2;
// FT_SetEventNotification mask bit: characters received.
inline constexpr uint32_t FT_EVENT_RXCHAR = 1;
// Text buffers of FT_GetDeviceInfo must hold this many bytes.
inline constexpr uint32_t kSerialTextSize = 16;
inline constexpr uint32_t kDescriptionTextSize = 64;

// Called by the backend when bytes arrive (the D2XX event notification). May run on any thread.
using RxNotify = std::function<void()>;

// One open FTDI device. All operations may be called from several threads; the driver
// serialises reads and writes on one handle itself.
// Both interfaces are header-only (no key function), so a backend outside the library builds
// its own copy of their virtual tables and needs nothing but the header.
class D2xxPort {
public:
    virtual ~D2xxPort() = default;
    virtual FT_STATUS SetResetPipeRetryCount(uint32_t count) = 0;
    virtual FT_STATUS Purge(uint32_t mask) = 0;
    virtual FT_STATUS ResetDevice() = 0;
    virtual FT_STATUS SetLatencyTimer(uint8_t milliseconds) = 0;
    virtual FT_STATUS SetTimeouts(uint32_t readMs, uint32_t writeMs) = 0;
    virtual FT_STATUS SetUSBParameters(uint32_t inTransferSize, uint32_t outTransferSize) = 0;
    virtual FT_STATUS SetEventNotification(uint32_t mask, RxNotify notify) = 0;
    virtual FT_STATUS GetStatus(uint32_t* rxBytes, uint32_t* txBytes, uint32_t* eventStatus) = 0;
    virtual FT_STATUS Read(void* buffer, uint32_t count, uint32_t* bytesRead) = 0;
    virtual FT_STATUS GetQueueStatus(uint32_t* rxBytes) = 0;
    virtual FT_STATUS Write(const void* buffer, uint32_t length, uint32_t* bytesWritten) = 0;
    virtual FT_STATUS ResetPort() = 0;
    virtual FT_STATUS StopInTask() = 0;
    virtual FT_STATUS RestartInTask() = 0;
    virtual FT_STATUS CyclePort() = 0;
    // serial and description may be null; otherwise they hold kSerialTextSize and
    // kDescriptionTextSize bytes and receive zero-terminated texts (cut to fit).
    virtual FT_STATUS GetDeviceInfo(uint32_t* type, uint32_t* id, char* serial, char* description) = 0;
    // Called once by FT_Close before the port is destroyed.
    virtual FT_STATUS Close() = 0;
};

// A source of FTDI devices.
class D2xxBackend {
public:
    virtual ~D2xxBackend() = default;
    virtual FT_STATUS CreateDeviceInfoList(uint32_t* count) = 0;
    virtual FT_STATUS Open(int index, std::unique_ptr<D2xxPort>* port) = 0;
    // flags: FT_OPEN_BY_SERIAL_NUMBER or FT_OPEN_BY_DESCRIPTION.
    virtual FT_STATUS OpenEx(const char* text, uint32_t flags, std::unique_ptr<D2xxPort>* port) = 0;
    // Why no device can be reached at all (a driver library missing, say), for the user; empty
    // when nothing stands in the way.
    virtual std::string Problem() { return {}; }
};

// Replaces the process-wide backend used by later FT_CreateDeviceInfoList/FT_Open/FT_OpenEx calls
// (handles already open keep theirs). Null restores the system's backend for real adapters.
// Returns the previous one.
NUVARO_API std::shared_ptr<D2xxBackend> InstallBackend(std::shared_ptr<D2xxBackend> backend);

// D2XX-style calls on the current backend. A handle is owned by the caller until FT_Close.
using FT_HANDLE = D2xxPort*;

NUVARO_API FT_STATUS FT_CreateDeviceInfoList(uint32_t* count);
NUVARO_API FT_STATUS FT_Open(int index, FT_HANDLE* handle);
NUVARO_API FT_STATUS FT_OpenEx(const char* text, uint32_t flags, FT_HANDLE* handle);
NUVARO_API FT_STATUS FT_SetResetPipeRetryCount(FT_HANDLE handle, uint32_t count);
NUVARO_API FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask);
NUVARO_API FT_STATUS FT_ResetDevice(FT_HANDLE handle);
NUVARO_API FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t milliseconds);
NUVARO_API FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t readMs, uint32_t writeMs);
NUVARO_API FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, uint32_t inSize, uint32_t outSize);
NUVARO_API FT_STATUS FT_SetEventNotification(FT_HANDLE handle, uint32_t mask, RxNotify notify);
NUVARO_API FT_STATUS FT_GetStatus(FT_HANDLE handle, uint32_t* rxBytes, uint32_t* txBytes,
                                  uint32_t* eventStatus);
NUVARO_API FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* bytesRead);
NUVARO_API FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rxBytes);
NUVARO_API FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t length, uint32_t* bytesWritten);
NUVARO_API FT_STATUS FT_ResetPort(FT_HANDLE handle);
NUVARO_API FT_STATUS FT_StopInTask(FT_HANDLE handle);
NUVARO_API FT_STATUS FT_RestartInTask(FT_HANDLE handle);
NUVARO_API FT_STATUS FT_CyclePort(FT_HANDLE handle);
NUVARO_API FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, uint32_t* type, uint32_t* id, char* serial,
                                      char* description);
// Closes and destroys the handle.
NUVARO_API FT_STATUS FT_Close(FT_HANDLE handle);

}  // namespace nuvaro::d2xx
