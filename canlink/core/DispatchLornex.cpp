// The dispatch layer's LORNEX steps: the adapter on the first parallel port, no receive callback.
#include "core/DispatchBinding.h"
#include "core/DispatchFamilyOpens.h"
#include "nuvarolink/Lornex.h"

namespace nuvarolink::dispatch {
namespace {

constexpr uint16_t kFirstParallelPort = 888;  // 0x378

}  // namespace

bool OpenAndBindLornex(int32_t speed, LogCallback log, int32_t variant, uint8_t oneShot, uint8_t passive,
                       int32_t priority) noexcept {
    const bool opened = LORNEX_Open(kFirstParallelPort, static_cast<CAN_SPEED>(speed), log, nullptr,
                                    static_cast<uint32_t>(variant), oneShot != 0, passive != 0,
                                    static_cast<uint32_t>(priority));
    Bind(NUVARO_FAMILY_TABLE(LORNEX));
    return opened;
}

void CloseLornex() noexcept { LORNEX_Close(); }

}  // namespace nuvarolink::dispatch
