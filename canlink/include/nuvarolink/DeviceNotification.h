// Where the FENTRA driver learns of FTDI devices arriving and leaving: a source hands out
// monitors, and a monitor delivers each event as a device path text in the Windows form
// "USB#VID_0403&PID_6001#<serial>#...", so that one parser reads every source. The default
// source is the system's (libudev's monitor of USB devices of the FTDI vendor on Linux, device
// notifications to a message-only window on Windows); tests install the simulator's.
#pragma once

#include <memory>
#include <string>

#include "nuvarolink/Export.h"

namespace nuvaro::hotplug {

enum class DeviceEvent { kArrival = 0, kRemoval = 1 };

inline constexpr unsigned kFtdiVendorId = 0x0403;

// One registration for notifications. Next may be called from one thread at a time.
class DeviceMonitor {
public:
    virtual ~DeviceMonitor() = default;
    // Waits up to timeoutMs for the next event; false when none came.
    virtual bool Next(unsigned timeoutMs, DeviceEvent* event, std::string* path) = 0;
};

class DeviceNotificationSource {
public:
    virtual ~DeviceNotificationSource() = default;
    // A new registration, or null when the system refused one.
    virtual std::unique_ptr<DeviceMonitor> Register() = 0;
};

// The path text of a USB device from its vendor id, product id and serial number.
NUVARO_API std::string DevicePathText(unsigned vendorId, unsigned productId, const std::string& serial);

// Replaces the process-wide source used by later registrations; null restores the system's
// source. Returns the previous one.
NUVARO_API std::shared_ptr<DeviceNotificationSource> InstallSource(
    std::shared_ptr<DeviceNotificationSource> source);
NUVARO_API std::shared_ptr<DeviceNotificationSource> CurrentSource();

}  // namespace nuvaro::hotplug
