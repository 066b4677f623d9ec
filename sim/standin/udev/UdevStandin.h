// The control side of the test-only libudev stand-in (libudev.so.1 in the build's standin-lib
// folder): tests announce device events, which reach every monitor whose filter takes them, as
// udev's netlink monitor would hand them over.
#pragma once

#include <map>
#include <string>

#define UDEV_STANDIN_API __attribute__((visibility("default")))

namespace udev_standin {

struct Event {
    std::string action;  // "add", "remove", "bind", ...
    std::string subsystem = "usb";
    std::string devtype = "usb_device";
    std::map<std::string, std::string> properties;  // ID_VENDOR_ID, ID_MODEL_ID, ID_SERIAL_SHORT, ...
};

// The properties udev keeps for a USB device (lower-case hex ids, as udev writes them).
UDEV_STANDIN_API Event UsbDeviceEvent(const std::string& action, unsigned vendor, unsigned product,
                                      const std::string& serial);
// Queues the event on every receiving monitor whose filter matches it.
UDEV_STANDIN_API void Announce(const Event& event);
// Monitors enabled for receiving and not yet released.
UDEV_STANDIN_API int ReceivingMonitors();
// While set, udev_monitor_new_from_netlink fails (no netlink socket to be had).
UDEV_STANDIN_API void RefuseMonitors(bool refuse);

}  // namespace udev_standin
