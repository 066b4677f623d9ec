// LORNEX and GALDIR opens of the dispatch layer until those families are part of the library:
// they report failure and bind nothing.
#include "core/DispatchFamilyOpens.h"

namespace nuvarolink::dispatch {

bool OpenAndBindLornex(int32_t, LogCallback, int32_t, uint8_t, uint8_t, int32_t) noexcept {
    return false;
}
void CloseLornex() noexcept {}
bool OpenAndBindGaldirActual(int32_t, LogCallback) noexcept { return false; }
bool OpenAndBindGaldir(int32_t, LogCallback, const uint8_t*, uint32_t) noexcept { return false; }

}  // namespace nuvarolink::dispatch
