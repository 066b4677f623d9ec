// CANMsg to controller header-register images (MCP251x, SJA1000 PeliCAN, 82527/CC7x0).
// Id29 is never read: the chips' layouts are built from the Id11/Id18 split.
#include "nuvarolink/RegisterImages.h"

#include "core/CanIdentifier.h"

namespace {

using nuvarolink::JoinId29;
using nuvarolink::kId18Bits;

struct Fields {
    uint32_t id11;  // Id11 as its 16 bits, not masked
    uint32_t id18;  // Id18 for extended frames, else 0
    bool extended;
    bool remote;
    uint8_t dlc;  // the whole byte, not masked
};

Fields FieldsOf(const CANMsg& m) {
    const bool ext = m.Extended != 0;
    return {m.Id11, ext ? m.Id18 : 0u, ext, m.RTR != 0, m.DLC};
}

// The identifier left-aligned in 32 bits (bit 31 = identifier bit 28 or standard bit 10).
uint32_t LeftAligned(const Fields& f) {
    const uint32_t id = f.extended ? JoinId29(f.id11, f.id18) : f.id11 << kId18Bits;
    return id << 3;
}

void PutWord(uint32_t w, uint8_t* out) {
    out[0] = static_cast<uint8_t>(w >> 24);
    out[1] = static_cast<uint8_t>(w >> 16);
    out[2] = static_cast<uint8_t>(w >> 8);
    out[3] = static_cast<uint8_t>(w);
}

void Mcp251xCommon(const Fields& f, uint8_t* out) {
    out[0] = static_cast<uint8_t>(f.id11 >> 3);
    out[1] =
        static_cast<uint8_t>(((f.id11 & 0x7) << 5) | ((f.id18 >> 16) & 0x3) | (f.extended ? 0x08 : 0x00));
    out[2] = static_cast<uint8_t>(f.id18 >> 8);
    out[3] = static_cast<uint8_t>(f.id18);
    out[4] = f.dlc;
}

void Sja1000Common(const Fields& f, uint8_t* out) {
    out[0] = static_cast<uint8_t>(f.dlc + (f.extended ? 0x80 : 0x00) + (f.remote ? 0x40 : 0x00));
    if (f.extended) {
        PutWord(JoinId29(f.id11, f.id18) << 3, out + 1);
    } else {
        out[1] = static_cast<uint8_t>(f.id11 >> 3);
        out[2] = static_cast<uint8_t>((f.id11 & 0x7) << 5);
        out[3] = 0;
        out[4] = 0;
    }
}

void I82527(const Fields& f, bool transmit, uint8_t* out) {
    PutWord(LeftAligned(f), out);
    out[4] =
        static_cast<uint8_t>(((f.dlc & 0x0F) << 4) | (transmit ? 0x08 : 0x00) | (f.extended ? 0x04 : 0x00));
}

}  // namespace

void CANMsg2MCP251x_TX(CANMsg msg, uint8_t* out) {
    if (out == nullptr) return;
    const Fields f = FieldsOf(msg);
    Mcp251xCommon(f, out);
    if (f.remote) out[4] = static_cast<uint8_t>(out[4] + 0x40);
}

void CANMsg2MCP251x_RX(CANMsg msg, uint8_t* out) {
    if (out == nullptr) return;
    const Fields f = FieldsOf(msg);
    Mcp251xCommon(f, out);
    if (f.remote) {
        // The receive layout marks a standard remote frame in SIDL (SRR), an extended one in DLC.
        if (f.extended) {
            out[4] = static_cast<uint8_t>(out[4] + 0x40);
        } else {
            out[1] = static_cast<uint8_t>(out[1] + 0x10);
        }
    }
}

void CANMsg2SJA1000_TX(CANMsg msg, uint8_t* out) {
    if (out == nullptr) return;
    Sja1000Common(FieldsOf(msg), out);
}

void CANMsg2SJA1000_RX(CANMsg msg, uint8_t* out) {
    if (out == nullptr) return;
    const Fields f = FieldsOf(msg);
    Sja1000Common(f, out);
    if (f.remote) {
        if (f.extended) {
            out[4] = static_cast<uint8_t>(out[4] + 0x04);
        } else {
            out[2] = static_cast<uint8_t>(out[2] + 0x10);
        }
    }
}

void CANMsg2I82527_TX(CANMsg msg, uint8_t* out) {
    if (out == nullptr) return;
    I82527(FieldsOf(msg), true, out);
}

void CANMsg2I82527_RX(CANMsg msg, uint8_t* out) {
    if (out == nullptr) return;
    I82527(FieldsOf(msg), false, out);
}

void CANMsg2CC7x0_TX(CANMsg msg, uint8_t* out) { CANMsg2I82527_TX(msg, out); }
void CANMsg2CC7x0_RX(CANMsg msg, uint8_t* out) { CANMsg2I82527_RX(msg, out); }
