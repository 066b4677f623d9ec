// Adapter discovery through the D2XX layer; no FENTRA record is involved.
#include "ketrion/FentraAdapterList.h"

#include "nuvarolink/D2xx.h"

namespace ketrion {

namespace d2xx = nuvaro::d2xx;

bool IsFentraDescription(const std::string& description) {
    return description == "USB <-> Serial" || description == "FENTRA";
}

// Each device is opened briefly to read its serial and description, then closed. A failed open
// skips the device, and so does an empty serial or another description.
std::vector<FoundAdapter> ListFentraAdapters() {
    std::vector<FoundAdapter> found;
    uint32_t count = 0;
    if (d2xx::FT_CreateDeviceInfoList(&count) != d2xx::FT_OK) return found;
    for (uint32_t i = 0; i < count; ++i) {
        d2xx::FT_HANDLE handle = nullptr;
        if (d2xx::FT_Open(static_cast<int>(i), &handle) != d2xx::FT_OK || handle == nullptr) continue;
        char serial[d2xx::kSerialTextSize] = {}, description[d2xx::kDescriptionTextSize] = {};
        uint32_t type = 0, id = 0;
        const bool known = d2xx::FT_GetDeviceInfo(handle, &type, &id, serial, description) == d2xx::FT_OK;
        d2xx::FT_Close(handle);
        if (known && serial[0] != '\0' && IsFentraDescription(description))
            found.push_back({serial, description});
    }
    return found;
}

std::string SerialOfDevice(int index) {
    d2xx::FT_HANDLE handle = nullptr;
    // The same open, ask and close as the listing, but with no description check, so any FTDI
    // device that opens gives its serial.
    if (d2xx::FT_Open(index, &handle) != d2xx::FT_OK || handle == nullptr) return {};
    char serial[d2xx::kSerialTextSize] = {}, description[d2xx::kDescriptionTextSize] = {};
    uint32_t type = 0, id = 0;
    const bool known = d2xx::FT_GetDeviceInfo(handle, &type, &id, serial, description) == d2xx::FT_OK;
    d2xx::FT_Close(handle);
    return known ? serial : std::string();
}

AdapterPresence ProbeAdapter(const std::string& serial) {
    d2xx::FT_HANDLE handle = nullptr;
    // Opening by serial tells the cases apart by the returned status alone.
    const d2xx::FT_STATUS status = d2xx::FT_OpenEx(serial.c_str(), d2xx::FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (status == d2xx::FT_OK) {
        // A successful open proves the adapter is there; the handle is closed at once so the probe
        // holds nothing.
        if (handle) d2xx::FT_Close(handle);
        return AdapterPresence::kPresent;
    }
    // An adapter already open refuses a second open but is still plugged in, so it counts as
    // present.
    if (status == d2xx::FT_DEVICE_NOT_OPENED) return AdapterPresence::kPresent;  // open already
    if (status == d2xx::FT_DEVICE_NOT_FOUND) return AdapterPresence::kAbsent;
    // Any other status leaves the question open; the poll loop acts only on kAbsent.
    return AdapterPresence::kUnknown;
}

}  // namespace ketrion
