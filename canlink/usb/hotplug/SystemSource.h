// The notification source used when none is installed: the system's own (libudev's monitor on
// Linux, a message-only window on Windows).
#pragma once

#include <memory>

#include "nuvarolink/DeviceNotification.h"

namespace nuvaro::hotplug {

std::shared_ptr<DeviceNotificationSource> MakeSystemSource();

}  // namespace nuvaro::hotplug
