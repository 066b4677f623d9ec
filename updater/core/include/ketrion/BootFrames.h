// Byte layout of the frames the update tool sends to the bootloader and of the echo it gets back.
#pragma once

#include <cstdint>

#include "nuvarolink/CANMsg.h"

namespace ketrion {

// Identifier kBootloaderCanId (standard, data frame), all eight data bytes 0xFF, the rest 0.
void MakeBlankFrame(CANMsg* frame);
void MakeRequestFrame(CANMsg* frame, uint32_t requestWord);
// Prepare (0x80) and reboot (0x84): the command byte alone.
void MakeCommandFrame(CANMsg* frame, uint8_t command);
void MakeWriteFrame(CANMsg* frame, uint32_t deviceAddress, uint32_t word);
void MakeReadBackFrame(CANMsg* frame, uint32_t deviceAddress);

struct BootEcho {
    uint32_t Address;  // 24 bits
    uint32_t Word;
};

// True when the frame carries identifier canId and byte 0 is the read-back command; DLC, RTR and
// the identifier kind are not examined.
bool DecodeEcho(const CANMsg& frame, uint32_t canId, BootEcho* echo);

}  // namespace ketrion
