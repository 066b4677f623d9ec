// Bit-timing and transmit-limit tables of the FENTRA controller set-up, for a 16 MHz and a
// 20 MHz controller clock. Pure look-ups; the driver writes the results to the adapter.
#pragma once

#include <cstdint>

namespace fentra {

struct TransmitLimits {
    uint32_t critical;
    uint32_t ready;
};

// 16 MHz: entry of FENTRA_default_timing (-1: use the user timing record) plus the limits.
struct Osc16Setting {
    int timingEntry;
    TransmitLimits limits;
    uint32_t batchLimit;
};
Osc16Setting Osc16SettingFor(int32_t rate);

// 20 MHz: both bus-timing registers and the limits (the batch limit stays as it is).
struct Osc20Setting {
    uint8_t btr0;
    uint8_t btr1;
    TransmitLimits limits;
};
Osc20Setting Osc20SettingFor(int32_t rate);

// Firmware version text "xxxxxxxxMnn..": major = character 8, minor = leading digits at 9.
struct FirmwareVersion {
    int32_t major;
    int32_t minor;
};
FirmwareVersion ParseFirmwareVersion(const char* text);

}  // namespace fentra
