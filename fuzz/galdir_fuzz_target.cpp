// libFuzzer entry for the GALDIR receiver: arbitrary adapter-to-host bytes, read in the sizes
// the receive thread asks for (capped by the first input byte, as a slow connection would
// deliver them), every complete packet interpreted and its frames decoded as the driver does.
// Any broken invariant aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "nuvarolink/GaldirPacket.h"

using namespace nuvaro::galdir;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckPacket(std::span<const uint8_t> packet) {
    Require(packet.size() >= kHeaderSize && packet.size() <= kReceiveBufferSize);
    const Header h = ReadHeader(packet.data());
    Require(h.sync == kSyncWord && h.length == packet.size());
    const Received r = Interpret(packet);
    switch (r.kind) {
        case Received::Kind::kFrames:
            Require(kFrameRecordsOffset + kFrameRecordSize * r.frameCount <= packet.size());
            for (size_t k = 0; k < r.frameCount; ++k) {
                const CANMsg m = ReadFrameRecord(packet.data() + kFrameRecordsOffset + kFrameRecordSize * k);
                Require(m.Extended <= 1 && m.RTR <= 1);
                if (m.Extended != 0)
                    Require(((uint32_t{m.Id11} << 18) | m.Id18) == (m.Id29 & 0x1FFFFFFF));
                else
                    Require(m.Id18 == 0 && m.Id11 == static_cast<uint16_t>(m.Id29));
            }
            break;
        case Received::Kind::kStatus:
            Require(r.number == h.number);
            Require(r.hasStatusBlock == (packet.size() >= kStatusReportSize));
            break;
        case Received::Kind::kSettings:
            Require(packet.size() >= kSettingsPacketSize);
            Require(BuildSettingsPacket(r.settings)[8] == packet[8]);
            break;
        case Received::Kind::kInconsistent: Require(h.command == kFrames); break;
        case Received::Kind::kIgnored: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = data[0] == 0 ? kReceiveBufferSize : data[0];
    std::span<const uint8_t> stream(data + 1, size - 1);
    const std::span<const uint8_t> all = stream;
    PacketFramer framer;
    size_t consumed = 0;
    size_t previousEnd = 0;
    while (!stream.empty()) {
        const size_t wanted = framer.Wanted();
        Require(wanted >= 1 && wanted <= kReceiveBufferSize);
        const size_t n = std::min({chunk, wanted, stream.size()});
        std::memcpy(framer.WritePosition(), stream.data(), n);
        stream = stream.subspan(n);
        consumed += n;
        if (framer.Commit(n) == PacketFramer::Event::kPacket) {
            const auto packet = framer.Packet();
            CheckPacket(packet);
            // A packet is the stream's bytes just read, taken as they came, after the previous
            // packet: nothing is invented, nothing read twice.
            Require(packet.size() <= consumed && consumed - packet.size() >= previousEnd);
            Require(std::memcmp(packet.data(), all.data() + consumed - packet.size(), packet.size()) == 0);
            previousEnd = consumed;
        }
    }
    return 0;
}
