// Identifier builders for SAE J1939, DeviceNet and SDS addressing.
#include "nuvarolink/IdBuilders.h"

#include "core/CanIdentifier.h"

namespace {

constexpr uint8_t kFullFrame = 8;
// Bit 24 sits just above the eight PDU-format bits at 16 to 23.
constexpr uint32_t kJ1939DataPageBit = 0x1000000;
constexpr uint32_t kSdsDirectionBit = 0x400;
constexpr uint8_t kSdsMinLength = 2;
constexpr uint8_t kSdsFragmentBit = 0x20;

// Id11 keeps only the low 16 bits of the identifier.
void SetStandardId(CANMsg* msg, uint32_t id) {
    msg->Id29 = id;
    msg->Id11 = static_cast<uint16_t>(id);
    msg->Id18 = 0;
}

// The address fills bits 3 to 9 and the service type bits 0 to 2, and a nonzero direction adds
// 0x400. For example, direction 1, address 5 and service 2 give (5 << 3) | 2 = 42, plus 1024,
// which is 0x42A.
uint32_t SdsIdentifier(uint8_t direction, uint8_t address, uint8_t serviceType) {
    uint32_t id = (uint32_t{address} & 0x7F) << 3 | (serviceType & 0x7u);
    if (direction != 0) id += kSdsDirectionBit;
    return id;
}

}  // namespace

void CANMsgSAE(CANMsg* msg, uint8_t priority, uint8_t dataPage, uint8_t pduFormat, uint8_t pduSpecific,
               uint8_t sourceAddress) {
    if (msg == nullptr) return;
    // Priority goes to bits 26 to 28, PF to 16 to 23, PS to 8 to 15 and SA to 0 to 7. For example,
    // priority 6, PF 0xF0, PS 0x04 and SA 0 give 0x18F00400, which is then split into Id11 and
    // Id18.
    uint32_t id = (uint32_t{priority} & 7) << 26 | uint32_t{pduFormat} << 16 | uint32_t{pduSpecific} << 8 |
                  sourceAddress;
    if (dataPage != 0) id |= kJ1939DataPageBit;
    msg->Id29 = id;
    msg->DLC = kFullFrame;
    msg->RTR = 0;
    msg->Extended = 1;
    msg->Id11 = static_cast<uint16_t>(nuvarolink::Id11Of(id));
    msg->Id18 = nuvarolink::Id18Of(id);
}

void CANMsgDeviceNet(CANMsg* msg, uint8_t group, uint8_t first, uint8_t second) {
    if (msg == nullptr) return;
    msg->RTR = 0;
    msg->Extended = 0;
    msg->DLC = kFullFrame;
    uint32_t id = 0;
    // Any group other than 1 to 4 leaves the identifier 0. For example, group 2 with first 5 and
    // second 3 gives 0x400 | 0x28 | 3, which is 0x42B.
    switch (group) {
        case 1: id = (first & 0x0Fu) << 6 | (second & 0x3Fu); break;
        case 2: id = 0x400u | (first & 0x3Fu) << 3 | (second & 0x7u); break;
        case 3: id = 0x600u | (first & 0x7u) << 6 | (second & 0x3Fu); break;
        case 4: id = 0x7C0u | (first & 0x3Fu); break;
        default: break;
    }
    SetStandardId(msg, id);
}

void CANMsgSDSShort(CANMsg* msg, uint8_t direction, uint8_t address, uint8_t serviceType) {
    if (msg == nullptr) return;
    msg->RTR = 0;
    msg->Extended = 0;
    msg->DLC = 0;
    SetStandardId(msg, SdsIdentifier(direction, address, serviceType));
}

void CANMsgSDSLong(CANMsg* msg, uint8_t direction, uint8_t address, uint8_t serviceType, uint8_t length,
                   uint8_t headerA, uint8_t headerB, uint8_t secondByte) {
    if (msg == nullptr) return;
    msg->RTR = 0;
    msg->Extended = 0;
    // The DLC is clamped to the range 2 to 8, so a length of 0 becomes 2 and a length of 12
    // becomes 8.
    msg->DLC = length < kSdsMinLength ? kSdsMinLength : (length > kFullFrame ? kFullFrame : length);
    SetStandardId(msg, SdsIdentifier(direction, address, serviceType));
    // headerA lands in the top two bits and headerB in the low five. Bit 5 stays clear here, and
    // the fragmented variant sets it afterwards.
    msg->Data[0] = static_cast<uint8_t>((headerA << 6) | (headerB & 0x1F));
    msg->Data[1] = secondByte;
}

void CANMsgSDSFragmentedLong(CANMsg* msg, uint8_t direction, uint8_t address, uint8_t serviceType,
                             uint8_t length, uint8_t headerA, uint8_t headerB, uint8_t secondByte,
                             uint8_t fragment, uint8_t fourthByte) {
    if (msg == nullptr) return;
    CANMsgSDSLong(msg, direction, address, serviceType, length, headerA, headerB, secondByte);
    msg->Data[0] = static_cast<uint8_t>(msg->Data[0] | kSdsFragmentBit);
    // Only the low six bits of the fragment are kept. Bytes 2 and 3 are written whatever the DLC
    // is.
    msg->Data[2] = fragment & 0x3F;
    msg->Data[3] = fourthByte;
}
