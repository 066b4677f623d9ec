// Frame length on the wire (with stuff bits) and arbitration order of CAN frames.
#include "nuvarosim/VirtualCanBus.h"

#include "core/FrameWireBits.h"

namespace nuvarosim {

uint32_t CanFrameBits(const CANMsg& frame) { return nuvarolink::FrameWireBits(frame); }

uint64_t ArbitrationKey(const CANMsg& frame) {
    // 11 base bits, then RTR (standard) or SRR (extended, recessive), IDE, 18 extension bits, RTR.
    const uint64_t base = frame.Id11 & nuvarolink::kId11Mask;
    if (frame.Extended) {
        return (base << 21) | (1u << 20) | (1u << 19) | ((frame.Id18 & nuvarolink::kId18Mask) << 1) |
               (frame.RTR ? 1u : 0u);
    }
    return (base << 21) | (frame.RTR ? (1u << 20) : 0u);
}

uint32_t BitTimeNs(uint32_t kbitPerSecond) {
    // The fractional rates are named by their rounded-down code.
    switch (kbitPerSecond) {
        case 0: return 0;
        case 33: return 30000;
        case 62: return 16000;
        case 83: return 12000;
        default: return 1000000u / kbitPerSecond;
    }
}

}  // namespace nuvarosim
