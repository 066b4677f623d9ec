// Flow control of the FENTRA transmit thread: frame lengths on the wire and the estimate of
// the frames the adapter still holds.
#include "usb/driver/FentraTransmitWindow.h"

#include <algorithm>

#include "nuvarolink/UsbLinkPacket.h"

namespace fentra {

namespace {

constexpr uint32_t kCrcPolynomial = 0x4599;
constexpr uint32_t kTailBits = 1 + 2 + 7 + 3;  // CRC delimiter, ACK slot + delimiter, EOF, IFS
constexpr int kStuffRun = 5;

// Counts the stuffed bits of a frame as they are appended, keeping the CRC-15 running.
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

}  // namespace

uint32_t frameWireBits(const uint8_t* body) {
    const nuvaro::usblink::LinkFrame f = nuvaro::usblink::DecodeFrameBody(body);
    WireBits w;
    w.Put(0, 1);  // start of frame
    w.Put(f.id11 & 0x7FFu, 11);
    if (f.extended) {
        w.Put(0b11, 2);  // SRR, IDE
        w.Put(f.id18 & 0x3FFFFu, 18);
        w.Put(f.remote ? 1 : 0, 1);
        w.Put(0, 2);  // r1, r0
    } else {
        w.Put(f.remote ? 1 : 0, 1);
        w.Put(0, 2);  // IDE, r0
    }
    w.Put(f.dlc, 4);
    if (!f.remote) {
        for (uint8_t i = 0; i < f.dlc; ++i) w.Put(f.data[i], 8);
    }
    w.Put(w.Crc(), 15, false);
    return w.Count() + kTailBits;
}

uint64_t sendOrderOf(const nuvaro::usblink::PacketBuffer& p) {
    uint64_t order = 0;
    for (size_t i = 0; i < 8; ++i) order |= uint64_t{p.bytes[kSendOrderOffset + i]} << (8 * i);
    return order;
}

void setSendOrder(nuvaro::usblink::PacketBuffer& p, uint64_t order) {
    for (size_t i = 0; i < 8; ++i) p.bytes[kSendOrderOffset + i] = static_cast<uint8_t>(order >> (8 * i));
}

uint32_t windowFrames(uint32_t criticalLimit) { return criticalLimit > 2 ? criticalLimit - 1 : 1; }

size_t TransmitWindow::InFlight(Clock::time_point now) {
    while (!ends_.empty() && ends_.front() <= now) ends_.pop_front();
    return ends_.size();
}

size_t TransmitWindow::Room(size_t window, Clock::time_point now) {
    const size_t held = InFlight(now);
    return held < window ? window - held : 0;
}

TransmitWindow::Clock::duration TransmitWindow::UntilRoom(size_t window, size_t frames, Clock::time_point now) {
    const size_t held = InFlight(now);
    if (held + frames <= window) return Clock::duration::zero();
    const size_t leave = std::min(held, held + frames - window);  // frames that must leave first
    return ends_[leave - 1] - now;
}

void TransmitWindow::Written(Clock::duration wireTime, Clock::time_point now) {
    const Clock::time_point start = ends_.empty() ? now : std::max(now, ends_.back());
    ends_.push_back(start + wireTime);
}

void TransmitWindow::Holds(size_t frames, Clock::duration frameTime, Clock::time_point now) {
    if (InFlight(now) >= frames) {
        while (ends_.size() > frames) ends_.pop_front();  // the oldest have left already
        return;
    }
    // More than believed: they leave one after the other from now on.
    ends_.clear();
    for (size_t i = 1; i <= frames; ++i) ends_.push_back(now + frameTime * static_cast<long>(i));
}

}  // namespace fentra
