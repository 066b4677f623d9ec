// libFuzzer entry for the FENTRA link parser: arbitrary adapter-to-host bytes, cut into read
// buffers as the receive thread gets them, then every complete packet decoded as the driver
// would. Any broken invariant aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "usb/UsbLinkPacket.h"
#include "usb/UsbLinkParser.h"

using namespace nuvaro::usblink;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckPacket(const PacketBuffer& packet) {
    Require(packet.bytes[0] == kSync);
    Require(packet.WireLength() <= kMaxDevicePacket);
    PacketBuffer copy = packet;  // the driver writes the reception time behind the packet
    switch (ClassifyDevicePacket(packet.Type())) {
        case DeviceAction::kFrame: {
            Require((packet.bytes[3] & kFrameInfoDlcMask) <= kMaxDlc);
            const LinkFrame frame = DecodeFrameBody(packet.bytes.data() + kHeaderSize);
            Require(frame.dlc <= kMaxDlc && frame.id11 <= 0x7FF && frame.id18 <= 0x3FFFF);
            for (size_t i = frame.dlc; i < frame.data.size(); ++i) Require(frame.data[i] == 0);
            const uint32_t stamp = FrameTimeStamp(packet, 7);
            if (packet.Type() == kFrameUnstamped) Require(stamp == 0);
            WriteReceptionTime(copy, ReceptionTime{1, 2, 3, 4, stamp});
            Require(ReadReceptionTime(copy).timeStamp == stamp);
            (void)FramePacketConsistent(copy);
            break;
        }
        case DeviceAction::kAnswer:
            if (packet.Type() >= kHwSyncWrite && packet.Type() <= kHwSyncSetPeriod) {
                Require(DecodeHwSyncSlot(packet).frame.dlc <= kMaxDlc);
            }
            break;
        default: break;
    }
    for (size_t i = 0; i < packet.WireLength(); ++i) Require(copy.bytes[i] == packet.bytes[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the read size, so packets get cut at every possible place.
    const size_t chunk = data[0] == 0 ? size : data[0];
    std::span<const uint8_t> stream(data + 1, size - 1);
    UsbLinkParser parser;
    size_t packetBytes = 0;
    while (!stream.empty()) {
        const auto read = stream.first(std::min(chunk, stream.size()));
        ParseStream(parser, read, [&](const PacketBuffer& p) {
            CheckPacket(p);
            packetBytes += p.WireLength();
        });
        Require(parser.Pending() < kMaxDevicePacket);
        stream = stream.subspan(read.size());
    }
    Require(packetBytes <= size - 1);
    return 0;
}
