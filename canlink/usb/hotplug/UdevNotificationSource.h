// The Linux notification source over libudev, built only for Linux; exported for tools and
// tests there.
#pragma once

#include <memory>

#include "nuvarolink/DeviceNotification.h"

namespace nuvaro::hotplug {

NUVARO_API std::shared_ptr<DeviceNotificationSource> MakeUdevSource();

}  // namespace nuvaro::hotplug
