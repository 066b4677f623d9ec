// Device path texts of notifications.
#include "usb/driver/FentraDevicePath.h"

#include <cstring>

namespace fentra {

namespace {

// Four digits at most, so the value always fits in uint16_t.
constexpr int kMaxHexDigits = 4;
// One byte less than the field, and since info starts zeroed the serial always stays terminated.
constexpr size_t kMaxSerial = sizeof(DeviceChangeInfo::Serial) - 1;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // A negative value ends the digit scan.
    return -1;
}

// Uses the first occurrence of key; "VID_0403&" gives 0x0403, and a key followed by no hex digit
// gives 0.
uint16_t HexAfter(const char* path, const char* key) {
    const char* at = std::strstr(path, key);
    if (!at) return 0;
    at += std::strlen(key);
    unsigned value = 0;
    for (int i = 0; i < kMaxHexDigits && HexDigit(at[i]) >= 0; ++i)
        value = value * 16 + static_cast<unsigned>(HexDigit(at[i]));
    return static_cast<uint16_t>(value);
}

}  // namespace

DeviceChangeInfo ParseDevicePath(const char* path) {
    DeviceChangeInfo info{};
    if (!path) return info;
    info.PID = HexAfter(path, "PID_");
    info.VID = HexAfter(path, "VID_");
    const char* pid = std::strstr(path, "PID_");
    // The search for '#' starts at "PID_", so in "USB#VID_0403&PID_6001#A1B2C3#" the '#' after
    // "USB" is skipped and the serial is "A1B2C3".
    const char* start = pid ? std::strchr(pid, '#') : nullptr;
    if (!start) return info;
    ++start;
    const char* end = std::strchr(start, '#');
    size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
    // A longer serial is cut without notice.
    if (length > kMaxSerial) length = kMaxSerial;
    std::memcpy(info.Serial, start, length);
    return info;
}

}  // namespace fentra
