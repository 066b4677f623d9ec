// D2XX-style calls on the installed backend, the backend hook and the status names.
#include "nuvarolink/D2xx.h"

#include "usb/d2xx/SystemBackend.h"

#include <mutex>

namespace nuvaro::d2xx {
namespace {

// Guards gBackend; Current and InstallBackend take it, the port calls do not.
std::mutex gBackendMutex;
std::shared_ptr<D2xxBackend> gBackend;  // null until first use: then the system's backend

// Creates the system backend on first use and returns a shared copy, so a backend swapped out by
// InstallBackend stays alive until calls already holding it finish.
std::shared_ptr<D2xxBackend> Current() {
    std::lock_guard lock(gBackendMutex);
    if (!gBackend) gBackend = MakeSystemBackend();
    return gBackend;
}

// Ownership passes to the caller through the raw handle only on success; on failure *handle is
// null and any port left in the unique_ptr is destroyed with the caller's local. An FT_OK with no
// port becomes FT_OTHER_ERROR.
FT_STATUS Adopt(FT_STATUS status, std::unique_ptr<D2xxPort>& port, FT_HANDLE* handle) {
    if (status == FT_OK && !port) status = FT_OTHER_ERROR;  // a backend must hand over a port
    *handle = status == FT_OK ? port.release() : nullptr;
    return status;
}

}  // namespace

// Calling this also creates the system backend if none is installed yet.
std::string CurrentBackendProblem() { return Current()->Problem(); }

// Indexed by the status value: 1 gives FT_INVALID_HANDLE, while FT_OK (0) has no name and yields
// null, as does any value above kLastStatus.
const char* StatusName(FT_STATUS status) {
    // clang-format off
    static const char* const kNames[] = {
        nullptr, "FT_INVALID_HANDLE", "FT_DEVICE_NOT_FOUND", "FT_DEVICE_NOT_OPENED",
        "FT_IO_ERROR", "FT_INSUFFICIENT_RESOURCES", "FT_INVALID_PARAMETER", "FT_INVALID_BAUD_RATE",
        "FT_DEVICE_NOT_OPENED_FOR_ERASE", "FT_DEVICE_NOT_OPENED_FOR_WRITE",
        "FT_FAILED_TO_WRITE_DEVICE", "FT_EEPROM_READ_FAILED", "FT_EEPROM_WRITE_FAILED",
        "FT_EEPROM_ERASE_FAILED", "FT_EEPROM_NOT_PRESENT", "FT_EEPROM_NOT_PROGRAMMED",
        "FT_INVALID_ARGS", "FT_NOT_SUPPORTED", "FT_OTHER_ERROR"};
    // clang-format on
    return status <= kLastStatus ? kNames[status] : nullptr;
}

// Returns the backend it replaces, null if none was ever made; installing null makes the next call
// build the system backend again.
std::shared_ptr<D2xxBackend> InstallBackend(std::shared_ptr<D2xxBackend> backend) {
    std::lock_guard lock(gBackendMutex);
    auto previous = std::move(gBackend);
    gBackend = std::move(backend);
    return previous;
}

FT_STATUS FT_CreateDeviceInfoList(uint32_t* count) {
    // A null count is refused before any backend is created.
    if (!count) return FT_INVALID_PARAMETER;
    return Current()->CreateDeviceInfoList(count);
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    if (!handle) return FT_INVALID_PARAMETER;
    std::unique_ptr<D2xxPort> port;
    return Adopt(Current()->Open(index, &port), port, handle);
}

FT_STATUS FT_OpenEx(const char* text, uint32_t flags, FT_HANDLE* handle) {
    // Cleared first so every rejection below leaves a null handle; only serial-number and
    // description opens are accepted, anything else is FT_INVALID_PARAMETER.
    if (!handle) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (!text || (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION)) {
        return FT_INVALID_PARAMETER;
    }
    std::unique_ptr<D2xxPort> port;
    return Adopt(Current()->OpenEx(text, flags, &port), port, handle);
}

// Every handle operation refuses a null handle the way D2XX does.
#define NUVARO_D2XX_CALL(handle, call)           \
    do {                                         \
        if (!(handle)) return FT_INVALID_HANDLE; \
        return (handle)->call;                   \
    } while (0)

FT_STATUS FT_SetResetPipeRetryCount(FT_HANDLE h, uint32_t count) {
    NUVARO_D2XX_CALL(h, SetResetPipeRetryCount(count));
}
FT_STATUS FT_Purge(FT_HANDLE h, uint32_t mask) { NUVARO_D2XX_CALL(h, Purge(mask)); }
FT_STATUS FT_ResetDevice(FT_HANDLE h) { NUVARO_D2XX_CALL(h, ResetDevice()); }
FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, uint8_t ms) { NUVARO_D2XX_CALL(h, SetLatencyTimer(ms)); }
FT_STATUS FT_SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) {
    NUVARO_D2XX_CALL(h, SetTimeouts(readMs, writeMs));
}
FT_STATUS FT_SetUSBParameters(FT_HANDLE h, uint32_t in, uint32_t out) {
    NUVARO_D2XX_CALL(h, SetUSBParameters(in, out));
}
FT_STATUS FT_SetEventNotification(FT_HANDLE h, uint32_t mask, RxNotify notify) {
    // The callback is moved into the port.
    NUVARO_D2XX_CALL(h, SetEventNotification(mask, std::move(notify)));
}
FT_STATUS FT_GetStatus(FT_HANDLE h, uint32_t* rx, uint32_t* tx, uint32_t* ev) {
    NUVARO_D2XX_CALL(h, GetStatus(rx, tx, ev));
}
FT_STATUS FT_Read(FT_HANDLE h, void* buffer, uint32_t count, uint32_t* read) {
    NUVARO_D2XX_CALL(h, Read(buffer, count, read));
}
FT_STATUS FT_GetQueueStatus(FT_HANDLE h, uint32_t* rx) { NUVARO_D2XX_CALL(h, GetQueueStatus(rx)); }
FT_STATUS FT_Write(FT_HANDLE h, const void* buffer, uint32_t length, uint32_t* written) {
    NUVARO_D2XX_CALL(h, Write(buffer, length, written));
}
FT_STATUS FT_ResetPort(FT_HANDLE h) { NUVARO_D2XX_CALL(h, ResetPort()); }
FT_STATUS FT_StopInTask(FT_HANDLE h) { NUVARO_D2XX_CALL(h, StopInTask()); }
FT_STATUS FT_RestartInTask(FT_HANDLE h) { NUVARO_D2XX_CALL(h, RestartInTask()); }
FT_STATUS FT_CyclePort(FT_HANDLE h) { NUVARO_D2XX_CALL(h, CyclePort()); }
FT_STATUS FT_GetDeviceInfo(FT_HANDLE h, uint32_t* type, uint32_t* id, char* serial, char* description) {
    NUVARO_D2XX_CALL(h, GetDeviceInfo(type, id, serial, description));
}

#undef NUVARO_D2XX_CALL

// The handle is deleted whatever Close returns, so it must not be used again even after an error
// status; the status is only passed back.
FT_STATUS FT_Close(FT_HANDLE handle) {
    if (!handle) return FT_INVALID_HANDLE;
    const FT_STATUS status = handle->Close();
    delete handle;
    return status;
}

}  // namespace nuvaro::d2xx
