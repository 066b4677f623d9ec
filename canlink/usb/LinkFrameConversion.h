// How a CANMsg record maps onto a frame as the FENTRA link carries it, both ways. Library-
// internal; the driver and the simulated adapter convert through it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/CanIdentifier.h"
#include "nuvarolink/CANMsg.h"
#include "usb/UsbLinkPacket.h"

namespace nuvaro::usblink {

// A link frame from a frame's fields. The DLC is clamped to 8 and only that many bytes are read
// from `data` (which may be null). Extended frames keep 11 and 18 bits of their parts; a standard
// identifier is kept whole, as the frame body carries only its bits 10..0.
inline LinkFrame MakeLinkFrame(bool extended, uint32_t id11, uint32_t id18, bool remote, uint8_t dlc,
                               const uint8_t* data) {
    LinkFrame f;
    f.extended = extended;
    f.remote = remote;
    f.dlc = std::min(dlc, kMaxDlc);
    f.id11 = extended ? (id11 & nuvarolink::kId11Mask) : id11;
    f.id18 = extended ? (id18 & nuvarolink::kId18Mask) : 0;
    if (data != nullptr) std::memcpy(f.data.data(), data, f.dlc);
    return f;
}

inline LinkFrame ToLinkFrame(const CANMsg& m) {
    return MakeLinkFrame(m.Extended != 0, m.Id11, m.Id18, m.RTR != 0, m.DLC, m.Data);
}

// Writes the frame into the record's frame fields, Id29 joined from the parts. The reception time
// and the reserved field are left as they are.
inline void PutLinkFrame(const LinkFrame& f, CANMsg& m) {
    m.Extended = f.extended ? 1 : 0;
    m.RTR = f.remote ? 1 : 0;
    m.DLC = f.dlc;
    m.Id11 = static_cast<uint16_t>(f.id11);
    m.Id18 = f.extended ? f.id18 : 0;
    m.Id29 = f.extended ? nuvarolink::JoinId29(f.id11, f.id18) : f.id11;
    std::memcpy(m.Data, f.data.data(), sizeof m.Data);
}

inline CANMsg ToCanMsg(const LinkFrame& f) {
    CANMsg m{};
    PutLinkFrame(f, m);
    return m;
}

}  // namespace nuvaro::usblink
