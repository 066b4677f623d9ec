// The installed device notification source and the path text every source produces.
#include "nuvarolink/DeviceNotification.h"

#include "usb/hotplug/SystemSource.h"

#include <cstdio>
#include <mutex>

namespace nuvaro::hotplug {
namespace {

std::mutex gSourceMutex;
std::shared_ptr<DeviceNotificationSource> gSource;  // null until first use: then the system's source

}  // namespace

std::string DevicePathText(unsigned vendorId, unsigned productId, const std::string& serial) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "USB#VID_%04X&PID_%04X#", vendorId & 0xFFFFu, productId & 0xFFFFu);
    return std::string(ids) + serial + "#";
}

std::shared_ptr<DeviceNotificationSource> InstallSource(std::shared_ptr<DeviceNotificationSource> source) {
    std::lock_guard lock(gSourceMutex);
    auto previous = std::move(gSource);
    gSource = std::move(source);
    return previous;
}

std::shared_ptr<DeviceNotificationSource> CurrentSource() {
    std::lock_guard lock(gSourceMutex);
    if (!gSource) gSource = MakeSystemSource();
    return gSource;
}

}  // namespace nuvaro::hotplug
