// Flow control of the FENTRA transmit thread: frame lengths on the wire and the estimate of
// the frames the adapter still holds.
#include "usb/driver/FentraTransmitWindow.h"

#include <algorithm>

#include "core/FrameWireBits.h"
#include "usb/UsbLinkPacket.h"
#include "usb/LinkFrameConversion.h"

namespace fentra {

uint32_t BodyWireBits(const uint8_t* body) {
    return nuvarolink::FrameWireBits(nuvaro::usblink::ToCanMsg(nuvaro::usblink::DecodeFrameBody(body)));
}

uint64_t SendOrderOf(const nuvaro::usblink::PacketBuffer& p) {
    uint64_t order = 0;
    for (size_t i = 0; i < 8; ++i) order |= uint64_t{p.bytes[kSendOrderOffset + i]} << (8 * i);
    return order;
}

void SetSendOrder(nuvaro::usblink::PacketBuffer& p, uint64_t order) {
    for (size_t i = 0; i < 8; ++i) p.bytes[kSendOrderOffset + i] = static_cast<uint8_t>(order >> (8 * i));
}

uint32_t WindowFrames(uint32_t criticalLimit) { return criticalLimit > 2 ? criticalLimit - 1 : 1; }

size_t TransmitWindow::InFlight(Clock::time_point now) {
    while (!ends_.empty() && ends_.front() <= now) ends_.pop_front();
    return ends_.size();
}

size_t TransmitWindow::Room(size_t window, Clock::time_point now) {
    const size_t held = InFlight(now);
    return held < window ? window - held : 0;
}

TransmitWindow::Clock::duration TransmitWindow::UntilRoom(size_t window, size_t frames,
                                                          Clock::time_point now) {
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
