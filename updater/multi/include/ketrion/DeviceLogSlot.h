// The driver's log callback is a plain function without context, and every adapter of a
// parallel run reports through its own. A slot lends one of a fixed set of such functions to a
// sink for its lifetime, so each device's texts reach the right place.
#pragma once

#include <cstddef>
#include <functional>

#include "ketrion/AdapterLink.h"

namespace ketrion {

inline constexpr std::size_t kMaxLogSlots = 64;

class DeviceLogSlot {
public:
    using Sink = std::function<void(int code, const char* text)>;

    // Function() is null when all slots are taken.
    explicit DeviceLogSlot(Sink sink);
    // After this returns the sink is no longer called.
    ~DeviceLogSlot();
    DeviceLogSlot(const DeviceLogSlot&) = delete;
    DeviceLogSlot& operator=(const DeviceLogSlot&) = delete;

    AdapterLogFn Function() const;

private:
    std::size_t m_index;
};

}  // namespace ketrion
