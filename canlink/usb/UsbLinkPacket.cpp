// Building and reading FENTRA link packets; see UsbLinkPacket.h for the layouts.
#include "usb/UsbLinkPacket.h"

#include <algorithm>
#include <cstring>

#include "core/CanIdentifier.h"

namespace nuvaro::usblink {
namespace {

// The reception time uses bytes 20..31, past the 20 bytes a device packet can fill, so it never
// overwrites packet bytes; the stamp at 28 follows the four 16-bit time fields.
constexpr size_t kTimeOffset = 20;
constexpr size_t kStampOffset = 28;
constexpr size_t kStandardHeader = 3;  // frame information + 2 identifier bytes
constexpr size_t kExtendedHeader = 5;  // frame information + 4 identifier bytes

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Zeroes all 32 bytes, reception-time area included, so bytes a builder leaves unwritten read as
// 0; n is truncated to 8 bits.
void StartPacket(PacketBuffer& out, uint8_t type, size_t n) {
    out.bytes.fill(0);
    out.bytes[0] = kSync;
    out.bytes[1] = type;
    out.bytes[2] = static_cast<uint8_t>(n);
}

}  // namespace

void WriteReceptionTime(PacketBuffer& buffer, const ReceptionTime& time) {
    uint8_t* p = buffer.bytes.data() + kTimeOffset;
    PutLe16(p, time.hour);
    PutLe16(p + 2, time.minute);
    PutLe16(p + 4, time.second);
    PutLe16(p + 6, time.millisecond);
    PutLe16(p + 8, static_cast<uint16_t>(time.timeStamp));
    PutLe16(p + 10, static_cast<uint16_t>(time.timeStamp >> 16));
}

ReceptionTime ReadReceptionTime(const PacketBuffer& buffer) {
    const uint8_t* p = buffer.bytes.data() + kTimeOffset;
    ReceptionTime t;
    t.hour = GetLe16(p);
    t.minute = GetLe16(p + 2);
    t.second = GetLe16(p + 4);
    t.millisecond = GetLe16(p + 6);
    // Halves 0x5678 at 28 and 0x1234 at 30 give 0x12345678.
    t.timeStamp = GetLe16(buffer.bytes.data() + kStampOffset) |
                  (static_cast<uint32_t>(GetLe16(buffer.bytes.data() + kStampOffset + 2)) << 16);
    return t;
}

uint8_t FrameInfo(const LinkFrame& frame) {
    // DLC in the low nibble, clamped: dlc 12 gives 8; an extended remote frame with DLC 3 gives
    // 0xC3.
    uint8_t info = std::min(frame.dlc, kMaxDlc);
    if (frame.extended) info |= kFrameInfoExtended;
    if (frame.remote) info |= kFrameInfoRemote;
    return info;
}

size_t EncodeFrameBody(const LinkFrame& frame, uint8_t* out) {
    const uint8_t dlc = std::min(frame.dlc, kMaxDlc);
    out[0] = FrameInfo(frame);
    size_t pos;
    if (frame.extended) {
        // The 29-bit identifier shifted left by 3 fills bits 31..3 and is written big-endian, with
        // the low 3 bits of byte 4 zero.
        const uint32_t raw = nuvarolink::JoinId29(frame.id11, frame.id18) << 3;
        out[1] = static_cast<uint8_t>(raw >> 24);
        out[2] = static_cast<uint8_t>(raw >> 16);
        out[3] = static_cast<uint8_t>(raw >> 8);
        out[4] = static_cast<uint8_t>(raw);
        pos = kExtendedHeader;
    } else {
        // The 11 identifier bits go to the top of 16; the cast drops id11 bits above bit 10.
        // Identifier 0x123 gives 0x2460, sent as 0x24, 0x60.
        const uint16_t raw = static_cast<uint16_t>(frame.id11 << 5);
        out[1] = static_cast<uint8_t>(raw >> 8);
        out[2] = static_cast<uint8_t>(raw);
        pos = kStandardHeader;
    }
    std::memcpy(out + pos, frame.data.data(), dlc);
    return pos + dlc;
}

LinkFrame DecodeFrameBody(const uint8_t* body) {
    LinkFrame f;
    const uint8_t info = body[0];
    f.extended = (info & kFrameInfoExtended) != 0;
    f.remote = (info & kFrameInfoRemote) != 0;
    f.dlc = std::min<uint8_t>(info & kFrameInfoDlcMask, kMaxDlc);
    // Byte 1 and the top 3 bits of byte 2 give id11 in either format, undoing the encoding shifts.
    f.id11 = static_cast<uint32_t>((body[1] << 8) | body[2]) >> 5;
    size_t pos = kStandardHeader;
    if (f.extended) {
        // The low 5 bits of byte 2 and bytes 3..4 make 21 bits; dropping the 3 pad bits leaves
        // id18. Standard frames keep id18 at 0.
        f.id18 = ((static_cast<uint32_t>(body[2] & 0x1F) << 16) | (body[3] << 8) | body[4]) >> 3;
        pos = kExtendedHeader;
    }
    // The DLC was clamped, so a nibble of 15 still copies only 8 data bytes.
    std::memcpy(f.data.data(), body + pos, f.dlc);
    return f;
}

size_t FrameBodyLength(uint8_t info) {
    const size_t header = (info & kFrameInfoExtended) ? kExtendedHeader : kStandardHeader;
    return header + std::min<uint8_t>(info & kFrameInfoDlcMask, kMaxDlc);
}

size_t BuildFramePacket(PacketBuffer& out, uint8_t type, const LinkFrame& frame, uint16_t stamp) {
    // n is written as 0 and set once the body length is known.
    StartPacket(out, type, 0);
    size_t n = EncodeFrameBody(frame, out.bytes.data() + kHeaderSize);
    // The stamp follows the data, so its offset moves with the DLC; an extended 8-byte frame puts
    // it at 16..17, making an 18-byte packet.
    if (type == kFrameStamped) {
        PutLe16(out.bytes.data() + kHeaderSize + n, stamp);
        n += 2;
    }
    out.bytes[2] = static_cast<uint8_t>(n);
    return kHeaderSize + n;
}

size_t BuildRegisterFramePacket(PacketBuffer& out, const uint8_t* image13) {
    constexpr size_t kImageSize = 13;
    StartPacket(out, kFrameTransmit, kImageSize);
    std::memcpy(out.bytes.data() + kHeaderSize, image13, kImageSize);
    return kHeaderSize + kImageSize;
}

uint32_t FrameTimeStamp(const PacketBuffer& packet, uint32_t overflowCount) {
    if (packet.Type() != kFrameStamped) return 0;
    // The stamp follows the frame; its position comes from n so a short DLC cannot misplace it.
    const size_t n = packet.DataLength();
    if (n < 2 || kHeaderSize + n > kMaxDevicePacket) return 0;
    // Stamp 1500 after 2 overflows gives 1500 + 2 * 4000 = 9500.
    return GetLe16(packet.bytes.data() + kHeaderSize + n - 2) + kStampTicksPerOverflow * overflowCount;
}

bool FramePacketConsistent(const PacketBuffer& packet) {
    const uint8_t info = packet.bytes[3];
    const uint8_t dlc = info & kFrameInfoDlcMask;
    // The DLC nibble is checked unclamped here, so 9..15 fail instead of counting as 8.
    if (dlc > kMaxDlc || (info & kFrameInfoReservedBits) != 0) return false;
    const bool extended = (info & kFrameInfoExtended) != 0;
    size_t expected = dlc + (extended ? kExtendedHeader : kStandardHeader);
    // Every type but 0x41 is counted as carrying a 2-byte stamp: a standard 0x3F frame with DLC 8
    // expects n = 8 + 3 + 2 = 13.
    if (packet.Type() != kFrameUnstamped) expected += 2;
    return packet.DataLength() == expected;
}

size_t BuildRequest(PacketBuffer& out, uint8_t type, std::span<const uint8_t> data) {
    // At most 17 data bytes are kept, so the packet never exceeds 20 bytes; empty data gives a
    // 3-byte packet.
    const size_t n = std::min(data.size(), kMaxDevicePacket - kHeaderSize);
    StartPacket(out, type, n);
    std::copy_n(data.begin(), n, out.bytes.begin() + kHeaderSize);
    return kHeaderSize + n;
}

size_t BuildControl(PacketBuffer& out, uint8_t linkMode) {
    return BuildRequest(out, static_cast<uint8_t>(kSetLinkMode0 + linkMode), {});
}

size_t BuildCommand(PacketBuffer& out, uint8_t subCode, std::span<const uint8_t> args) {
    constexpr size_t kMaxArgs = 3;
    // Byte 0 is the sub-code and args past 3 are dropped; a sub-code with one argument gives n =
    // 2, a 5-byte packet.
    std::array<uint8_t, 1 + kMaxArgs> data{subCode};
    const size_t count = std::min(args.size(), kMaxArgs);
    std::copy_n(args.begin(), count, data.begin() + 1);
    return BuildRequest(out, kAdapterCommand, std::span<const uint8_t>(data.data(), 1 + count));
}

size_t BuildWriteInstruction(PacketBuffer& out, uint16_t first, uint16_t second) {
    // Both values little-endian, first then second: n = 4, 7 bytes.
    const uint8_t data[4] = {static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
                             static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8)};
    return BuildRequest(out, kWriteInstruction, data);
}

size_t BuildHwSyncSlot(PacketBuffer& out, uint8_t type, uint8_t slot, const LinkFrame& frame,
                       uint16_t period) {
    // n is 16 whatever the DLC; bytes after a short body stay 0 from StartPacket, and the period
    // at 17..18 lies just past the longest body.
    StartPacket(out, type, kHwSyncDataLength);
    out.bytes[3] = slot;
    EncodeFrameBody(frame, out.bytes.data() + 4);  // at most 13 bytes: ends by byte 16
    PutLe16(out.bytes.data() + kHwSyncPeriodOffset, period);
    return kHeaderSize + kHwSyncDataLength;
}

HwSyncSlot DecodeHwSyncSlot(const PacketBuffer& packet) {
    HwSyncSlot s;
    s.slot = packet.bytes[3];
    s.frame = DecodeFrameBody(packet.bytes.data() + 4);
    s.period = GetLe16(packet.bytes.data() + kHwSyncPeriodOffset);
    return s;
}

DeviceAction ClassifyDevicePacket(uint8_t type) {
    switch (type) {
        case kLoopback:
        case kGetLinkMode:
        case kReadReg:
        case kWriteReg:
        case kWriteReadReg:
        case kBitModReg:
        case kBitModReadReg:
        case kFirmwareVersion:
        case kUnreadReply:
        case kWriteInstruction: return DeviceAction::kAnswer;
        case kFrameStamped:
        case kFrameUnstamped: return DeviceAction::kFrame;
        case kBusOff: return DeviceAction::kBusOff;
        case kTransmitReport: return DeviceAction::kTransmitReport;
        case kAdapterCommand: return DeviceAction::kAdapterReport;
        case kStampOverflow: return DeviceAction::kStampOverflow;
        case kReadTec:
        case kReadRec: return DeviceAction::kErrorCounter;
        case kReadRst: return DeviceAction::kRst;
        default:
            // The HWSync range 0x42..0x48 is answered; other unlisted types, such as link mode
            // sets 0x01..0x04 and transmit 0x40, are dropped.
            if (type >= kHwSyncWrite && type <= kHwSyncSetPeriod) return DeviceAction::kAnswer;
            return DeviceAction::kDrop;
    }
}

}  // namespace nuvaro::usblink
