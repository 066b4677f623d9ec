// Keeps the whole identifier and its 11/18-bit split of a CAN record consistent, and renders a
// byte as a bit string.
#include "core/CanIdentifier.h"
#include "nuvarolink/CANMsg.h"

using nuvarolink::Id11Of;
using nuvarolink::Id18Of;
using nuvarolink::JoinId29;

// The parts are deliberately not masked: callers rely on an oversized Id18 carrying into Id11.
void CANMsgUpdateFrom11_18(CANMsg* msg) {
    if (msg == nullptr) return;
    msg->Id29 = msg->Extended != 0 ? JoinId29(msg->Id11, msg->Id18) : msg->Id11;
}

void CANMsgUpdateFrom29(CANMsg* msg) {
    if (msg == nullptr) return;
    if (msg->Extended != 0) {
        msg->Id18 = Id18Of(msg->Id29);
        msg->Id11 = static_cast<uint16_t>(Id11Of(msg->Id29));
    } else {
        msg->Id11 = static_cast<uint16_t>(msg->Id29);  // low 16 bits, as the field holds
        msg->Id18 = 0;
    }
}

void CANIdUpdateFrom11_18(uint8_t extended, uint32_t* id29, uint32_t id11, uint32_t id18) {
    if (id29 == nullptr) return;
    *id29 = extended != 0 ? JoinId29(id11, id18) : id11;
}

void CANIdUpdateFrom29(uint8_t extended, uint32_t id29, uint32_t* id11, uint32_t* id18) {
    if (id11 == nullptr || id18 == nullptr) return;
    if (extended != 0) {
        *id11 = Id11Of(id29);
        *id18 = Id18Of(id29);
    } else {
        *id11 = id29;
        *id18 = 0;
    }
}

void Byte2BinString(uint8_t value, char* text) {
    if (text == nullptr) return;
    for (int bit = 0; bit < 8; ++bit) {
        text[bit] = (value & (0x80u >> bit)) != 0 ? '1' : '0';
    }
    text[8] = '\0';
}
