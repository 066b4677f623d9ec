// A stand-in for the vendor's D2XX library, for the Windows backend's test: one device (serial
// FAKE0001) whose written bytes come back as received bytes, signalling the notification event.
// Its description is longer than the 64 bytes the library promises, to show the backend cuts it.
// Built a second time without FT_CyclePort, as an outdated library.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

using Status = ULONG;
// Only these three values are ever returned by the exports below.
constexpr Status kOk = 0, kInvalidHandle = 1, kDeviceNotFound = 2;
constexpr const char* kSerial = "FAKE0001";

// The single fake device; its mutex guards received and event, and every handle handed out is this
// object's address.
struct Device {
    std::mutex mutex;
    std::vector<unsigned char> received;
    HANDLE event = nullptr;
    bool open = false;
};
Device device;

// A handle is valid only while it equals the device's address and the device is open, so calls
// after FT_Close return kInvalidHandle.
Device* Check(void* handle) { return handle == &device && device.open ? &device : nullptr; }

// Opening again while already open also succeeds, and it throws away any bytes not yet read; a
// stored event is kept until FT_Close.
Status OpenDevice(void** handle) {
    std::lock_guard lock(device.mutex);
    device.open = true;
    device.received.clear();
    *handle = &device;
    return kOk;
}

}  // namespace

// C linkage and __stdcall for every export, each returning a Status.
#define FAKE_API extern "C" __declspec(dllexport) Status __stdcall

// Always reports exactly one device.
FAKE_API FT_CreateDeviceInfoList(DWORD* count) {
    *count = 1;
    return kOk;
}
// Only index 0 names the device; any other index reports kDeviceNotFound.
FAKE_API FT_Open(int index, void** handle) { return index == 0 ? OpenDevice(handle) : kDeviceNotFound; }
FAKE_API FT_OpenEx(void* text, DWORD flags, void** handle) {
    // Opens only when flags is 1 and text equals kSerial; with flags 1, text must point to a
    // terminated string.
    if (flags == 1 && std::strcmp(static_cast<const char*>(text), kSerial) == 0) return OpenDevice(handle);
    return kDeviceNotFound;
}
FAKE_API FT_Close(void* handle) {
    Device* d = Check(handle);
    if (!d) return kInvalidHandle;
    std::lock_guard lock(d->mutex);
    d->open = false;
    // Dropping the event means writes after close signal nothing.
    d->event = nullptr;
    return kOk;
}
FAKE_API FT_Write(void* handle, void* buffer, DWORD count, DWORD* written) {
    Device* d = Check(handle);
    if (!d) return kInvalidHandle;
    std::lock_guard lock(d->mutex);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // Loopback: written bytes are appended after any unread ones, and the whole count is always
    // reported as written.
    d->received.insert(d->received.end(), bytes, bytes + count);
    *written = count;
    // Set while the lock is still held and after the append, so a thread woken by the event finds
    // the bytes.
    if (d->event) ::SetEvent(d->event);
    return kOk;
}
FAKE_API FT_Read(void* handle, void* buffer, DWORD count, DWORD* read) {
    Device* d = Check(handle);
    if (!d) return kInvalidHandle;
    std::lock_guard lock(d->mutex);
    // Never blocks: it copies at most what is queued; with nothing queued it returns kOk with
    // *read 0. With 10 bytes queued and count 4, 4 are copied and 6 remain.
    const DWORD n = count < d->received.size() ? count : static_cast<DWORD>(d->received.size());
    std::memcpy(buffer, d->received.data(), n);
    d->received.erase(d->received.begin(), d->received.begin() + n);
    *read = n;
    return kOk;
}
FAKE_API FT_GetStatus(void* handle, DWORD* rx, DWORD* tx, DWORD* events) {
    Device* d = Check(handle);
    if (!d) return kInvalidHandle;
    std::lock_guard lock(d->mutex);
    *rx = static_cast<DWORD>(d->received.size());
    *tx = 0;
    *events = d->received.empty() ? 0 : 1;
    return kOk;
}
FAKE_API FT_GetQueueStatus(void* handle, DWORD* rx) {
    DWORD tx = 0, events = 0;
    // Goes through FT_GetStatus so that the handle check and the lock are shared.
    return FT_GetStatus(handle, rx, &tx, &events);
}
FAKE_API FT_SetEventNotification(void* handle, DWORD mask, void* event) {
    Device* d = Check(handle);
    if (!d) return kInvalidHandle;
    std::lock_guard lock(d->mutex);
    // Only mask 1 stores the event; any other mask clears it.
    d->event = mask == 1 ? static_cast<HANDLE>(event) : nullptr;
    return kOk;
}
FAKE_API FT_GetDeviceInfo(void* handle, ULONG* type, DWORD* id, char* serial, char* description, void*) {
    if (!Check(handle)) return kInvalidHandle;
    *type = 5;
    *id = 0x04036001;
    std::strcpy(serial, kSerial);
    // Writes 101 bytes into description, 100 of 'D' plus the terminator, so the caller's buffer
    // must hold that many.
    std::memset(description, 'D', 100);
    description[100] = '\0';
    return kOk;
}
// The remaining calls only check the handle and have no effect on the device.
FAKE_API FT_Purge(void* handle, DWORD) { return Check(handle) ? kOk : kInvalidHandle; }
FAKE_API FT_SetResetPipeRetryCount(void* handle, DWORD) { return Check(handle) ? kOk : kInvalidHandle; }
FAKE_API FT_ResetDevice(void* handle) { return Check(handle) ? kOk : kInvalidHandle; }
FAKE_API FT_ResetPort(void* handle) { return Check(handle) ? kOk : kInvalidHandle; }
FAKE_API FT_StopInTask(void* handle) { return Check(handle) ? kOk : kInvalidHandle; }
FAKE_API FT_RestartInTask(void* handle) { return Check(handle) ? kOk : kInvalidHandle; }
FAKE_API FT_SetLatencyTimer(void* handle, UCHAR) { return Check(handle) ? kOk : kInvalidHandle; }
FAKE_API FT_SetTimeouts(void* handle, DWORD, DWORD) { return Check(handle) ? kOk : kInvalidHandle; }
FAKE_API FT_SetUSBParameters(void* handle, DWORD, DWORD) { return Check(handle) ? kOk : kInvalidHandle; }
#ifndef FAKE_WITHOUT_CYCLE_PORT
// The export is absent from a build that defines FAKE_WITHOUT_CYCLE_PORT.
FAKE_API FT_CyclePort(void* handle) { return Check(handle) ? kOk : kInvalidHandle; }
#endif
