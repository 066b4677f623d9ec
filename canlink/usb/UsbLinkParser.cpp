// Packet assembly of the adapter-to-host link stream; the rules are listed in UsbLinkParser.h.
#include "usb/UsbLinkParser.h"

namespace nuvaro::usblink {

UsbLinkParser::Result UsbLinkParser::Feed(uint8_t byte, std::span<const uint8_t> ahead) {
    if (count_ == 0) {
        if (byte != kSync) return FramingError();
        packet_.bytes.fill(0);
    }
    packet_.bytes[count_++] = byte;
    if (count_ < kHeaderSize) return Result::kNeedMore;

    const size_t length = kHeaderSize + packet_.DataLength();
    if (length > kMaxDevicePacket) return FramingError();
    if (count_ < length) return Result::kNeedMore;

    // A packet followed by something other than a sync byte was cut or corrupted.
    if (ahead.size() >= 2 && ahead[0] != kSync) return FramingError();
    const uint8_t type = packet_.Type();
    if ((type == kFrameStamped || type == kFrameUnstamped) &&
        (packet_.bytes[3] & kFrameInfoDlcMask) > kMaxDlc) {
        return FramingError();
    }
    count_ = 0;
    return Result::kPacket;
}

}  // namespace nuvaro::usblink
