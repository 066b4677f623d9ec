// Builds and decodes the bootloader frames; values go out least significant byte first.
#include "ketrion/BootFrames.h"

#include <cstring>

#include "ketrion/KetrionProtocol.h"

namespace ketrion {
namespace {

// Bytes 1..3 carry the 24-bit device address, low byte first; the casts drop bits above 23. For
// example, 0x012345 gives 0x45, 0x23, 0x01.
void PutAddress(CANMsg* frame, uint32_t address) {
    frame->Data[1] = static_cast<uint8_t>(address);
    frame->Data[2] = static_cast<uint8_t>(address >> 8);
    frame->Data[3] = static_cast<uint8_t>(address >> 16);
}

// Four bytes, least significant first. For example, 0x544F4F42 gives 0x42 0x4F 0x4F 0x54.
void PutWord(uint8_t* bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

// Byte 3 is widened to uint32_t before the shift by 24, because a promoted int holding 0x80 or
// more would overflow.
uint32_t GetWord(const uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

void MakeBlankFrame(CANMsg* frame) {
    std::memset(frame, 0, sizeof *frame);
    frame->Id29 = kBootloaderCanId;
    frame->Extended = 0;
    CANMsgUpdateFrom29(frame);
    std::memset(frame->Data, kUnusedByte, sizeof frame->Data);
}

void MakeRequestFrame(CANMsg* frame, uint32_t requestWord) {
    MakeBlankFrame(frame);
    frame->DLC = kRequestDlc;
    PutWord(frame->Data, requestWord);
}

void MakeCommandFrame(CANMsg* frame, uint8_t command) {
    MakeBlankFrame(frame);
    frame->DLC = kCommandDlc;
    frame->Data[0] = command;
}

// Layout: byte 0 is 0x81, bytes 1..3 are the address and bytes 4..7 are the word.
void MakeWriteFrame(CANMsg* frame, uint32_t deviceAddress, uint32_t word) {
    MakeCommandFrame(frame, kCmdWrite);
    PutAddress(frame, deviceAddress);
    PutWord(frame->Data + 4, word);
}

void MakeReadBackFrame(CANMsg* frame, uint32_t deviceAddress) {
    MakeCommandFrame(frame, kCmdReadBack);
    PutAddress(frame, deviceAddress);
}

// Reads the echo with the write frame's layout: a 24-bit address from bytes 1..3 and the word from
// bytes 4..7.
bool DecodeEcho(const CANMsg& frame, uint32_t canId, BootEcho* echo) {
    if (frame.Id29 != canId || frame.Data[0] != kCmdReadBack) return false;
    echo->Address = frame.Data[1] | (frame.Data[2] << 8) | (static_cast<uint32_t>(frame.Data[3]) << 16);
    echo->Word = GetWord(frame.Data + 4);
    return true;
}

}  // namespace ketrion
