// Length of a CAN data or remote frame on the bus, stuff bits included. The FENTRA driver paces
// its transmit window by it and the virtual bus times its frames by it, so both count alike.
// Library-internal.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/CanIdentifier.h"
#include "nuvarolink/CANMsg.h"

namespace nuvarolink {

namespace wire_bits_detail {

inline constexpr uint32_t kCrcPolynomial = 0x4599;
inline constexpr uint32_t kTailBits = 1 + 2 + 7 + 3;  // CRC delimiter, ACK slot + delimiter, EOF, IFS
inline constexpr int kStuffRun = 5;

// Counts the bits of a frame as they are appended, with their stuff bits, keeping the CRC-15
// running.
class WireBits {
public:
    void Put(uint32_t value, int count, bool crc = true) {
        for (int i = count - 1; i >= 0; --i) Bit(((value >> i) & 1u) != 0, crc);
    }
    uint32_t Crc() const { return crc_; }
    uint32_t Count() const { return bits_ + stuffBits_; }

private:
    void Bit(bool bit, bool crc) {
        if (crc) {
            const bool next = bit != (((crc_ >> 14) & 1u) != 0);
            crc_ = (crc_ << 1) & 0x7FFF;
            if (next) crc_ ^= kCrcPolynomial;
        }
        ++bits_;
        run_ = (bit == last_) ? run_ + 1 : 1;
        last_ = bit;
        if (run_ == kStuffRun) {  // the stuff bit starts a new run of the opposite level
            ++stuffBits_;
            last_ = !bit;
            run_ = 1;
        }
    }

    uint32_t crc_ = 0, bits_ = 0, stuffBits_ = 0;
    int run_ = 0;
    bool last_ = true;
};

}  // namespace wire_bits_detail

// Bits the frame occupies from start of frame to end of frame with its stuff bits, plus the
// 3-bit intermission. The DLC counts as at most 8 data bytes; a remote frame carries none.
inline uint32_t FrameWireBits(const CANMsg& frame) {
    const uint8_t dlc = std::min<uint8_t>(frame.DLC, 8);
    const bool remote = frame.RTR != 0;
    wire_bits_detail::WireBits w;
    w.Put(0, 1);  // start of frame
    w.Put(frame.Id11 & kId11Mask, 11);
    if (frame.Extended != 0) {
        w.Put(0b11, 2);  // SRR, IDE
        w.Put(frame.Id18 & kId18Mask, 18);
        w.Put(remote ? 1 : 0, 1);
        w.Put(0, 2);  // r1, r0
    } else {
        w.Put(remote ? 1 : 0, 1);
        w.Put(0, 2);  // IDE, r0
    }
    w.Put(dlc, 4);
    if (!remote) {
        for (uint8_t i = 0; i < dlc; ++i) w.Put(frame.Data[i], 8);
    }
    w.Put(w.Crc(), 15, false);
    return w.Count() + wire_bits_detail::kTailBits;
}

}  // namespace nuvarolink
