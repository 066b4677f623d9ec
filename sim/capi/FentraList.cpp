// FENTRA adapters found through the FTDI layer, as the update tool finds them.
#include "FentraList.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "nuvarolink/D2xx.h"

namespace {

namespace d2xx = nuvaro::d2xx;

// GetDeviceInfo below writes straight into adapter.serial and adapter.description at the D2XX
// layer's text sizes, so these asserts stop the build if the struct's arrays ever differ from
// those sizes.
static_assert(sizeof(NuvaroFoundFentra::serial) == d2xx::kSerialTextSize);
static_assert(sizeof(NuvaroFoundFentra::description) == d2xx::kDescriptionTextSize);

// The descriptions FENTRA adapters leave the factory with.
bool IsFentraDescription(const char* description) {
    // The whole text must match exactly, case included, so a description with anything added is
    // not counted.
    return std::strcmp(description, "USB <-> Serial") == 0 || std::strcmp(description, "FENTRA") == 0;
}

// Copies at most size - 1 bytes and always zero-terminates; a null buffer or size 0 writes
// nothing. For size 4 and "abcdef", out gets "abc".
void PutText(char* out, uint32_t size, const std::string& text) {
    if (out == nullptr || size == 0) return;
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

// Counts every matching device even past max, so a caller can learn the full count and call again
// with a larger array; with found null nothing is written and only the count comes back.
int32_t NuvaroFindFentraAdapters(NuvaroFoundFentra* found, uint32_t max, char* error, uint32_t errorSize) {
    uint32_t count = 0;
    const d2xx::FT_STATUS status = d2xx::FT_CreateDeviceInfoList(&count);
    if (status != d2xx::FT_OK) {
        const char* name = d2xx::StatusName(status);
        PutText(error, errorSize,
                std::string("FT_CreateDeviceInfoList: ") + (name ? name : std::to_string(status)));
        return -1;
    }
    int32_t listed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        d2xx::FT_HANDLE handle = nullptr;
        // Index i follows the order of the list just built; a device that will not open is skipped
        // without error.
        if (d2xx::FT_Open(static_cast<int>(i), &handle) != d2xx::FT_OK || handle == nullptr) continue;
        NuvaroFoundFentra adapter = {};
        uint32_t type = 0, id = 0;
        const bool known =
            d2xx::FT_GetDeviceInfo(handle, &type, &id, adapter.serial, adapter.description) == d2xx::FT_OK;
        // Closed at once, before any filtering, so each handle opened here is released whatever
        // the outcome.
        d2xx::FT_Close(handle);
        if (!known || adapter.serial[0] == '\0' || !IsFentraDescription(adapter.description)) continue;
        if (found != nullptr && static_cast<uint32_t>(listed) < max) found[listed] = adapter;
        ++listed;
    }
    return listed;
}
