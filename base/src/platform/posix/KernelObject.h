// What a handle of the platform layer points to: a reference to one kernel object. Handles are
// duplicated by sharing the object, so it lives until its last handle is closed.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Platform.h"

namespace nuvo_base::platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    virtual WaitStatus Wait(std::uint32_t milliseconds) = 0;
};

}  // namespace nuvo_base::platform

namespace nuvo_base {

struct PlatformHandle {
    std::shared_ptr<platform::KernelObject> object;
};

}  // namespace nuvo_base

namespace nuvo_base::platform {

inline Handle MakeHandle(std::shared_ptr<KernelObject> object) {
    return new (std::nothrow) PlatformHandle{std::move(object)};
}

// The object behind a handle as type T, or null (last error: invalid handle).
template <typename T>
T* ObjectOf(Handle handle) {
    T* object = handle ? dynamic_cast<T*>(handle->object.get()) : nullptr;
    if (!object) SetLastError(kErrorInvalidHandle);
    return object;
}

}  // namespace nuvo_base::platform
