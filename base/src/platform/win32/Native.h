// The Windows side of the platform layer: a handle of the layer is the system's own HANDLE, so
// waits, duplication and closing are the system's calls on it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/Platform.h"

namespace nuvo_base::platform {

inline HANDLE Native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
inline Handle FromNative(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

}  // namespace nuvo_base::platform
