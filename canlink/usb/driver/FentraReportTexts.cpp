// Message table, D2XX status formats and error-code-capture words of the FENTRA driver.
#include "usb/driver/FentraReportTexts.h"

#include <array>

namespace fentra {
namespace {

// Indexed by message code. More texts than kMessageCount would not compile; fewer would leave null
// entries at the end, which MessageText returns as null.
constexpr std::array<const char*, kMessageCount> kMessages = {
    "ERROR: Device FENTRA not connect",
    "WARNING: Transmit Error (buffer full)",
    "WARNING: Transmit Critical",
    "WARNING: Transmit Ready",
    "WARNING: Error Status",
    "WARNING: Bus Off",
    "WARNING: Auto-Reconnect",
    "WARNING: TIMESTAMP",
    "WARNING: USB-DATALOST\t",
    "WARNING: Receive Queue Full (frames dropped)",
    "WARNING: Transmit Order Lost",
};

// Index = FT_STATUS; 0 (FT_OK) has no text.
constexpr std::array<const char*, 19> kStatusFormats = {
    nullptr,
    "%s:: FT_INVALID_HANDLE",
    "%s: FT_DEVICE_NOT_FOUND",
    "%s: FT_DEVICE_NOT_OPENED",
    "%s: FT_IO_ERROR",
    "%s: FT_INSUFFICIENT_RESOURCES",
    "%s: FT_INVALID_PARAMETER",
    "%s: FT_INVALID_BAUD_RATE",
    "%s: FT_DEVICE_NOT_OPENED_FOR_ERASE",
    "%s: FT_DEVICE_NOT_OPENED_FOR_WRITE",
    "%s: FT_FAILED_TO_WRITE_DEVICE",
    "%s: FT_EEPROM_READ_FAILED",
    "%s: FT_EEPROM_WRITE_FAILED",
    "%s: FT_EEPROM_ERASE_FAILED",
    "%s: FT_EEPROM_NOT_PRESENT",
    "%s: FT_EEPROM_NOT_PROGRAMMED",
    "%s: FT_INVALID_ARGS",
    "%s: FT_NOT_SUPPORTED",
    "%s: FT_OTHER_ERROR",
};

// Chosen by the top two bits of the capture (ecc >> 6), so every byte picks one of the four.
constexpr std::array<const char*, 4> kErrorTypes = {"Bit error, ", "Form error, ", "Stuff error, ",
                                                    "Other type of error, "};

// Frame segment of the capture (bits 4..0); null where the controller defines no segment.
// clang-format off
constexpr std::array<const char*, 32> kSegments = {
    nullptr,           nullptr,              "ID 28 to ID 21",   "start of frame",
    "bit SRTR",        "bit IDE",            "ID 20 to ID 18",   "ID 17 to ID 13",
    "CRC sequence",    "reserved bit 0",     "data field",       "DLC",
    "bit RTR",         "reserved bit 1",     "ID 4 to ID 0",     "ID 12 to ID 5",
    nullptr,           "active error flag",  "intermission",     "tolerate dominant bits",
    nullptr,           nullptr,              "passive error flag", "error delimiter",
    "CRC delimiter",   "ACK slot",           "end of frame",     "ACK delimiter",
    "overload flag",   nullptr,              nullptr,            nullptr,
};
// clang-format on

}  // namespace

const char* MessageText(int code) {
    // Negative codes and codes from kMessageCount up give null; so does kFormattedTextCode, 255.
    return code >= 0 && code < kMessageCount ? kMessages[static_cast<size_t>(code)] : nullptr;
}

const char* StatusFormat(uint32_t status) {
    // Values from 19 up give null; FT_OK gives null through the table's first entry.
    return status < kStatusFormats.size() ? kStatusFormats[status] : nullptr;
}

// Example: 0x6A has bit 5 set, so "RX, ". 0x6A >> 6 is 1, giving "Form error, ". 0x6A & 0x1F is
// 10, giving "data field". The result is "RX, Form error, data field". A null segment leaves the
// text ending in ", ".
std::string DecodeErrorCapture(uint8_t ecc) {
    if (ecc == 0) return {};
    std::string text = (ecc & 0x20) ? "RX, " : "TX, ";
    text += kErrorTypes[ecc >> 6];
    if (const char* segment = kSegments[ecc & 0x1F]) text += segment;
    return text;
}

}  // namespace fentra
