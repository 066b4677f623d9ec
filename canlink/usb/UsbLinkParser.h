// Byte-at-a-time parser of the adapter-to-host link stream, with the framing-error rules:
// a packet must start with the sync byte, be at most 20 bytes long, be followed by a sync byte
// when enough bytes are already read, and a received frame must not claim more than 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "usb/UsbLinkPacket.h"

namespace nuvaro::usblink {

class UsbLinkParser {
public:
    enum class Result {
        kNeedMore,      // byte taken, packet not complete yet
        kPacket,        // Packet() holds a complete packet
        kFramingError,  // byte or partial packet dropped; assembly restarts with the next byte
    };

    // Feeds one byte. `ahead` are the bytes already read behind it (not yet fed); the parser
    // only looks at them to decide whether a packet that just completed is followed by a sync.
    Result Feed(uint8_t byte, std::span<const uint8_t> ahead = {});

    // The last complete packet; valid until the next Feed.
    const PacketBuffer& Packet() const { return packet_; }
    // Drops a partly assembled packet (after a link resynchronisation).
    void Reset() { count_ = 0; }
    size_t Pending() const { return count_; }

private:
    Result FramingError() {
        count_ = 0;
        return Result::kFramingError;
    }

    PacketBuffer packet_;
    size_t count_ = 0;
};

// Parses a whole buffer as the receive thread does: each byte in turn, with the rest of the
// buffer as look-ahead. Calls onPacket(const PacketBuffer&) per packet; returns framing errors.
template <typename OnPacket>
size_t ParseStream(UsbLinkParser& parser, std::span<const uint8_t> bytes, OnPacket&& onPacket) {
    size_t errors = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        switch (parser.Feed(bytes[i], bytes.subspan(i + 1))) {
            case UsbLinkParser::Result::kPacket: onPacket(parser.Packet()); break;
            case UsbLinkParser::Result::kFramingError: ++errors; break;
            case UsbLinkParser::Result::kNeedMore: break;
        }
    }
    return errors;
}

}  // namespace nuvaro::usblink
