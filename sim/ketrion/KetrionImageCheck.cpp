// Compares the device's flash with a firmware image byte by byte at the HEX addresses the image
// names, so that data written at the wrong place shows even where the words themselves match.
#include <cinttypes>
#include <cstdio>
#include <map>

#include "nuvarosim/KetrionDevice.h"

namespace nuvarosim {
namespace {

struct ExpectedUnit {
    uint16_t Value = 0;
    uint16_t Known = 0;  // bits of Value the image gives
};

// "0x11??" for a unit whose high byte is 0x11 and whose low byte the image does not give.
std::string ShowUnit(const ExpectedUnit& unit) {
    std::string text = "0x";
    char byte[4];
    for (int shift : {8, 0}) {
        if ((unit.Known >> shift & 0xFF) == 0) {
            text += "??";
            continue;
        }
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(unit.Value >> shift & 0xFF));
        text += byte;
    }
    return text;
}

}  // namespace

std::string KetrionDevice::CompareWithImage(const std::vector<ketrion::FlashRecord>& image) const {
    // HEX byte 2a is the low half of device unit a, byte 2a+1 its high half. Where records
    // overlap, the image's later record wins, as on the device.
    std::map<uint32_t, ExpectedUnit> units;
    for (const auto& record : image) {
        for (uint32_t w = 0; w < record.WordCount && w < ketrion::kMaxWordsPerRecord; ++w) {
            for (uint32_t b = 0; b < 4; ++b) {
                const uint32_t hexAddress = record.Address + 4 * w + b;
                const auto byte = static_cast<uint16_t>(record.Words[w] >> (8 * b) & 0xFF);
                const int shift = (hexAddress & 1) ? 8 : 0;
                ExpectedUnit& unit = units[hexAddress >> 1];
                unit.Value = static_cast<uint16_t>((unit.Value & ~(0xFF << shift)) | byte << shift);
                unit.Known = static_cast<uint16_t>(unit.Known | 0xFF << shift);
            }
        }
    }
    char text[160];
    for (const auto& [address, expected] : units) {
        const uint16_t stored = ReadUnit(address);
        if ((stored & expected.Known) != expected.Value) {
            std::snprintf(text, sizeof text,
                          "simulated device differs from the image at device address 0x%06" PRIX32
                          ": 16-bit unit 0x%04X instead of %s",
                          address, static_cast<unsigned>(stored), ShowUnit(expected).c_str());
            return text;
        }
    }
    if (WrittenUnitCount() != units.size()) {
        std::snprintf(text, sizeof text,
                      "simulated device has %" PRIu32 " written 16-bit units, the image covers %zu",
                      WrittenUnitCount(), units.size());
        return text;
    }
    return {};
}

}  // namespace nuvarosim
