// The dispatch layer's GALDIR steps in a library built without the socket library, and so
// without GALDIR: the opens fail and bind nothing.
#include "core/DispatchFamilyOpens.h"

namespace nuvarolink::dispatch {

bool OpenAndBindGaldirActual(int32_t, LogCallback) noexcept { return false; }
bool OpenAndBindGaldir(int32_t, LogCallback, const uint8_t*, uint32_t) noexcept { return false; }

}  // namespace nuvarolink::dispatch
