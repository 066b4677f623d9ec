// The dispatch layer's GALDIR steps: the actual adapter's own address and port, or the caller's.
#include "core/DispatchBinding.h"
#include "core/DispatchFamilyOpens.h"
#include "ethernet/GaldirDriverInternal.h"
#include "nuvarolink/Galdir.h"

namespace nuvarolink::dispatch {

bool OpenAndBindGaldirActual(int32_t speed, LogCallback log) noexcept {
    // With no adapter selected there is no address to connect to: the open fails.
    const GaldirAdapter* actual = nuvaro::galdir::ActualAdapter();
    const bool opened = actual != nullptr && GALDIR_Open(speed, log, actual->address, actual->port);
    Bind(NUVARO_FAMILY_TABLE(GALDIR));
    return opened;
}

bool OpenAndBindGaldir(int32_t speed, LogCallback log, const uint8_t* address, uint32_t port) noexcept {
    const bool opened = GALDIR_Open(speed, log, address, port);
    Bind(NUVARO_FAMILY_TABLE(GALDIR));
    return opened;
}

}  // namespace nuvarolink::dispatch
