// Which FENTRA adapters are plugged in, and whether one of them is still there: for flashing
// every adapter found, and for telling an unplugged adapter from a silent device.
#pragma once

#include <string>
#include <vector>

namespace ketrion {

struct FoundAdapter {
    std::string serial;
    std::string description;
};

// Descriptions an FTDI device of a FENTRA adapter carries (the factory default and the one the
// adapter's own EEPROM sets).
bool IsFentraDescription(const std::string& description);

// FENTRA adapters that can be opened now, in enumeration order. Adapters another program holds
// open cannot be asked for their serial and are left out.
std::vector<FoundAdapter> ListFentraAdapters();

// Serial number of the FTDI device with this number, or "" when it cannot be opened and asked.
std::string SerialOfDevice(int index);

enum class AdapterPresence { kPresent, kAbsent, kUnknown };
// Asks the USB layer for the adapter with this serial number. An adapter this process holds
// open is present (the layer refuses a second open); one that went away is not found.
AdapterPresence ProbeAdapter(const std::string& serial);

}  // namespace ketrion
