// Frame length on the wire (with stuff bits) and arbitration order of CAN frames.
#include <algorithm>
#include <vector>

#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {
namespace {

constexpr uint32_t kCrcPolynomial = 0x4599;
constexpr uint32_t kTailBits = 1 + 2 + 7 + 3;  // CRC delimiter, ACK slot + delimiter, EOF, IFS
constexpr int kStuffRun = 5;

void PutBits(std::vector<bool>& bits, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1u);
}

uint32_t Crc15(const std::vector<bool>& bits) {
    uint32_t crc = 0;
    for (bool bit : bits) {
        const bool next = bit != (((crc >> 14) & 1u) != 0);
        crc = (crc << 1) & 0x7FFF;
        if (next) crc ^= kCrcPolynomial;
    }
    return crc;
}

}  // namespace

uint32_t CanFrameBits(const CANMsg& frame) {
    const uint8_t dlc = std::min<uint8_t>(frame.DLC, 8);
    std::vector<bool> bits;
    bits.reserve(128);
    bits.push_back(false);  // start of frame
    if (frame.Extended) {
        PutBits(bits, frame.Id11 & 0x7FFu, 11);
        bits.push_back(true);  // SRR
        bits.push_back(true);  // IDE
        PutBits(bits, frame.Id18 & 0x3FFFFu, 18);
        bits.push_back(frame.RTR != 0);
        PutBits(bits, 0, 2);  // r1, r0
    } else {
        PutBits(bits, frame.Id11 & 0x7FFu, 11);
        bits.push_back(frame.RTR != 0);
        PutBits(bits, 0, 2);  // IDE, r0
    }
    PutBits(bits, dlc, 4);
    if (!frame.RTR) {
        for (int i = 0; i < dlc; ++i) PutBits(bits, frame.Data[i], 8);
    }
    PutBits(bits, Crc15(bits), 15);

    uint32_t stuffBits = 0;
    int run = 0;
    bool last = true;
    for (bool bit : bits) {
        run = (bit == last) ? run + 1 : 1;
        last = bit;
        if (run == kStuffRun) {  // the stuff bit starts a new run of the opposite level
            ++stuffBits;
            last = !bit;
            run = 1;
        }
    }
    return static_cast<uint32_t>(bits.size()) + stuffBits + kTailBits;
}

uint64_t ArbitrationKey(const CANMsg& frame) {
    // 11 base bits, then RTR (standard) or SRR (extended, recessive), IDE, 18 extension bits, RTR.
    const uint64_t base = frame.Id11 & 0x7FFu;
    if (frame.Extended) {
        return (base << 21) | (1u << 20) | (1u << 19) | ((frame.Id18 & 0x3FFFFu) << 1) | (frame.RTR ? 1u : 0u);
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
