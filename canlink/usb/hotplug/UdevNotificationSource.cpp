// Device notification on Linux: a libudev monitor of USB devices ("usb"/"usb_device"), events
// "add" and "remove" of the FTDI vendor, read with a bounded poll so a monitor can be left
// promptly. The vendor, product and serial properties udev keeps for a device are present on
// removal too.
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <libudev.h>

#include "nuvarolink/DeviceNotification.h"
#include "usb/hotplug/SystemSource.h"
#include "usb/hotplug/UdevNotificationSource.h"

namespace nuvaro::hotplug {
namespace {

// Reads a udev property as hexadecimal text, so "6001" gives 0x6001; a missing property gives 0,
// as does text that strtoul cannot parse.
unsigned HexProperty(udev_device* device, const char* name) {
    const char* text = udev_device_get_property_value(device, name);
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 16)) : 0;
}

// Owns one udev context and one monitor made from it; the destructor releases the monitor first,
// then the context.
class UdevMonitor final : public DeviceMonitor {
public:
    UdevMonitor(udev* context, udev_monitor* monitor) : udev_(context), monitor_(monitor) {}
    ~UdevMonitor() override {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }

    bool Next(unsigned timeoutMs, DeviceEvent* event, std::string* path) override {
        pollfd p{udev_monitor_get_fd(monitor_), POLLIN, 0};
        // A timeout (0) and a poll error (negative, including an interrupted wait) both return
        // false. A filtered-out event below also returns false, so false never says which of these
        // happened.
        if (poll(&p, 1, static_cast<int>(timeoutMs)) <= 0) return false;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) return false;
        bool delivered = false;
        const char* action = udev_device_get_action(device);
        const unsigned vendor = HexProperty(device, "ID_VENDOR_ID");
        // Every other event, whether another action or another vendor's device, is still received
        // and released here and only yields false.
        if (action && vendor == kFtdiVendorId &&
            (!std::strcmp(action, "add") || !std::strcmp(action, "remove"))) {
            const char* serial = udev_device_get_property_value(device, "ID_SERIAL_SHORT");
            *event = std::strcmp(action, "add") == 0 ? DeviceEvent::kArrival : DeviceEvent::kRemoval;
            *path = DevicePathText(vendor, HexProperty(device, "ID_MODEL_ID"), serial ? serial : "");
            delivered = true;
        }
        udev_device_unref(device);
        return delivered;
    }

private:
    udev* udev_;
    udev_monitor* monitor_;
};

class UdevSource final : public DeviceNotificationSource {
public:
    std::unique_ptr<DeviceMonitor> Register() override {
        udev* context = udev_new();
        if (!context) return nullptr;
        // Each registration opens its own context and monitor. If any step below fails, what was
        // made so far is released and null is returned; on success both pass to the UdevMonitor.
        udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            if (monitor) udev_monitor_unref(monitor);
            udev_unref(context);
            return nullptr;
        }
        return std::make_unique<UdevMonitor>(context, monitor);
    }
};

}  // namespace

std::shared_ptr<DeviceNotificationSource> MakeUdevSource() { return std::make_shared<UdevSource>(); }

std::shared_ptr<DeviceNotificationSource> MakeSystemSource() { return MakeUdevSource(); }

}  // namespace nuvaro::hotplug
