// GALDIR TCP protocol: packet builders, field readers, the stream framer and the meaning of a
// received packet. No I/O and no threads.
#include "nuvarolink/GaldirPacket.h"

#include <algorithm>
#include <cstring>

#include "core/CanIdentifier.h"
#include "nuvarolink/BitRate.h"

namespace nuvaro::galdir {

namespace {

// Layout of one frame record: a 4-byte id at offset 0, data from 4, the length code at 12 and the
// flags at 13.
constexpr size_t kRecordDataOffset = 4;
constexpr size_t kRecordDlcOffset = 12;
constexpr size_t kRecordFlagsOffset = 13;
constexpr uint8_t kMaxDlc = 8;

// Little-endian: the bytes 0x34 0x12 read as 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The sync word is in bytes 0 to 3, the command in byte 4, the 16-bit length in bytes 5 and 6 and
// the number in byte 7.
Header ReadHeader(const uint8_t* bytes) { return Header{Get32(bytes), bytes[4], Get16(bytes + 5), bytes[7]}; }

void WriteHeader(uint8_t* out, uint8_t command, uint16_t length, uint8_t number) {
    Put32(out, kSyncWord);
    out[4] = command;
    Put16(out + 5, length);
    out[7] = number;
}

ShortPacket BuildShortPacket(uint8_t command, uint8_t number) {
    ShortPacket p{};
    // The length field is the header size, so these packets have no payload.
    WriteHeader(p.data(), command, kHeaderSize, number);
    return p;
}

ShortPacket BuildFirstContact() { return BuildShortPacket(kFirstContact, 1); }
ShortPacket BuildInterfaceReset() { return BuildShortPacket(kInterfaceReset, 1); }
ShortPacket BuildDisconnect() { return BuildShortPacket(kDisconnect, 2); }
ShortPacket BuildStatusAcknowledge(uint8_t reportNumber) { return BuildShortPacket(kStatus, reportNumber); }
ShortPacket BuildBootMode() { return BuildShortPacket(kBootMode, 1); }
ShortPacket BuildGetEepromSettings() { return BuildShortPacket(kGetEepromSettings, 1); }
ShortPacket BuildGetSettings() { return BuildShortPacket(kSettings, 1); }
ShortPacket BuildSetupStep2() { return BuildShortPacket(kSetupStep2, 2); }
ShortPacket BuildSetupStep3() { return BuildShortPacket(kSetupStep3, 3); }

std::array<uint8_t, kBitRatePacketSize> BuildBitRate(int32_t canSpeed) {
    std::array<uint8_t, kBitRatePacketSize> p{};
    WriteHeader(p.data(), kBitRate, kBitRatePacketSize, 1);
    // Byte 8 holds the adapter's index for the rate, as given by CANSpeed2Int.
    p[8] = static_cast<uint8_t>(CANSpeed2Int(canSpeed));
    return p;
}

// Writes the settings fields at offsets 8 to 27, in the layout ReadSettings reads back.
SettingsPacket BuildSettingsPacket(const Settings& s) {
    SettingsPacket p{};
    WriteHeader(p.data(), kSettings, kSettingsPacketSize, 1);
    p[8] = s.bitRateIndex;
    p[9] = s.flag;
    p[10] = s.byte10;
    std::memcpy(&p[11], s.firstAddress.data(), 4);
    std::memcpy(&p[15], s.secondAddress.data(), 4);
    std::memcpy(&p[19], s.sixByteAddress.data(), 6);
    Put16(&p[25], s.number);
    p[27] = s.finalByte;
    return p;
}

// Reads up to byte 27 without a size check, so callers must pass a whole settings packet;
// Interpret checks the size first.
Settings ReadSettings(const uint8_t* p) {
    Settings s;
    s.bitRateIndex = p[8];
    s.flag = p[9];
    s.byte10 = p[10];
    std::memcpy(s.firstAddress.data(), &p[11], 4);
    std::memcpy(s.secondAddress.data(), &p[15], 4);
    std::memcpy(s.sixByteAddress.data(), &p[19], 6);
    s.number = Get16(&p[25]);
    s.finalByte = p[27];
    return s;
}

StatusReport BuildStatusReport(uint8_t number, const StatusBlock& s) {
    StatusReport p{};
    WriteHeader(p.data(), kStatus, kStatusReportSize, number);
    p[8] = s.tec;
    p[9] = s.rec;
    Put16(&p[10], s.rst);
    p[12] = s.byte12;
    p[13] = s.byte13;
    Put16(&p[14], s.value14);
    Put16(&p[16], s.value16);
    p[18] = s.byte18;
    return p;
}

StatusBlock ReadStatusBlock(const uint8_t* p) {
    return StatusBlock{p[8], p[9], Get16(&p[10]), p[12], p[13], Get16(&p[14]), Get16(&p[16]), p[18]};
}

void WriteFrameRecord(uint8_t* out, const CANMsg& frame) {
    Put32(out, frame.Id29);
    std::memcpy(out + kRecordDataOffset, frame.Data, sizeof frame.Data);
    out[kRecordDlcOffset] = frame.DLC;
    out[kRecordFlagsOffset] =
        static_cast<uint8_t>((frame.RTR != 0 ? kFlagRemote : 0) | (frame.Extended != 0 ? kFlagExtended : 0));
}

// The DLC is clamped and the id is split only for extended frames. A standard id's low 16 bits go
// to Id11, and Id18 is 0.
CANMsg ReadFrameRecord(const uint8_t* record) {
    CANMsg m{};
    const uint32_t id = Get32(record);
    const uint8_t flags = record[kRecordFlagsOffset];
    m.Id29 = id;
    m.Extended = (flags & kFlagExtended) != 0 ? 1 : 0;
    m.RTR = (flags & kFlagRemote) != 0 ? 1 : 0;
    // A length code above 8 still means eight bytes; callers index Data by it.
    m.DLC = std::min<uint8_t>(record[kRecordDlcOffset], kMaxDlc);
    std::memcpy(m.Data, record + kRecordDataOffset, sizeof m.Data);
    if (m.Extended != 0) {
        m.Id11 = static_cast<uint16_t>(nuvarolink::Id11Of(id));
        m.Id18 = nuvarolink::Id18Of(id);
    } else {
        m.Id11 = static_cast<uint16_t>(id);
        m.Id18 = 0;
    }
    return m;
}

size_t BuildFramePacket(uint8_t* out, std::span<const CANMsg> frames) {
    // Too many frames returns 0 with nothing written; otherwise out must hold the returned length.
    // For 2 frames that is kFrameRecordsOffset + 2 * kFrameRecordSize.
    if (frames.size() > kMaxFramesPerPacket) return 0;
    const size_t length = kFrameRecordsOffset + kFrameRecordSize * frames.size();
    WriteHeader(out, kFrames, static_cast<uint16_t>(length), 1);
    out[kFrameCountOffset] = static_cast<uint8_t>(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        WriteFrameRecord(out + kFrameRecordsOffset + kFrameRecordSize * k, frames[k]);
    }
    return length;
}

// The byte count the next read should bring. After a complete packet, that is a fresh header.
// While skipping, it is up to one buffer full. Otherwise it is the rest of the header or the
// packet; with 3 header bytes held, it is kHeaderSize - 3.
size_t PacketFramer::Wanted() const {
    if (complete_) return kHeaderSize;
    if (skip_ > 0) return std::min(skip_, kReceiveBufferSize);
    return length_ == 0 ? kHeaderSize - have_ : length_ - have_;
}

uint8_t* PacketFramer::WritePosition() {
    // A finished packet is discarded here, so its span from Packet stays valid only until the next
    // read begins.
    if (complete_) Reset();
    // Skipped bytes are read into the buffer's start and forgotten.
    return skip_ > 0 ? buffer_.data() : buffer_.data() + have_;
}

// The caller reads into WritePosition, up to Wanted bytes, then commits the count. When the header
// is complete, HeaderComplete sets the length or resynchronises; kPacket means Packet now holds
// the whole packet.
PacketFramer::Event PacketFramer::Commit(size_t count) {
    if (complete_) Reset();
    if (count > Wanted()) count = Wanted();  // never past the buffer, whatever the caller says
    if (skip_ > 0) {
        skip_ -= count;
        return Event::kNone;
    }
    have_ += count;
    if (length_ == 0) {
        if (have_ < kHeaderSize) return Event::kNone;
        const Event e = HeaderComplete();
        // A rejected header left length_ at 0, so the bytes kept by the resync wait for more data.
        if (length_ == 0) return e;
    }
    if (have_ < length_) return Event::kNone;
    complete_ = true;
    return Event::kPacket;
}

PacketFramer::Event PacketFramer::HeaderComplete() {
    const Header h = ReadHeader(buffer_.data());
    const bool synced = h.sync == kSyncWord;
    // A header is accepted only with the sync word and a length that fits the buffer and covers at
    // least the header.
    if (synced && h.length >= kHeaderSize && h.length <= kReceiveBufferSize) {
        length_ = h.length;
        outOfStep_ = false;
        return Event::kNone;
    }
    // Only a header met in step is trusted for skipping. While searching, a too-long length may be
    // noise, so the search goes on.
    if (synced && h.length > kReceiveBufferSize && !outOfStep_) {
        // A whole packet, only too long to take: its payload is never read as headers.
        skip_ = h.length - kHeaderSize;
        have_ = 0;
        return Event::kInconsistent;
    }
    // Out of step, a length is no guide: search on for the sync word.
    const bool first = !outOfStep_;
    outOfStep_ = true;
    DropToNextSyncCandidate();
    return first ? Event::kInconsistent : Event::kNone;
}

// Searches from byte 1 for the whole sync word, or for a prefix of it at the end. The candidate is
// moved to the front; with 8 bytes held and no match, nothing is kept.
void PacketFramer::DropToNextSyncCandidate() {
    uint8_t sync[4];
    Put32(sync, kSyncWord);
    size_t from = 1;
    for (; from < have_; ++from) {
        const size_t n = std::min(have_ - from, sizeof sync);
        if (std::memcmp(buffer_.data() + from, sync, n) == 0) break;
    }
    have_ -= from;
    std::memmove(buffer_.data(), buffer_.data() + from, have_);
}

std::span<const uint8_t> PacketFramer::Packet() const {
    // Empty until a packet is complete.
    return complete_ ? std::span<const uint8_t>(buffer_.data(), length_) : std::span<const uint8_t>();
}

void PacketFramer::Reset() {
    have_ = 0;
    length_ = 0;
    skip_ = 0;
    complete_ = false;
    outOfStep_ = false;
}

Received Interpret(std::span<const uint8_t> packet) {
    Received r;
    // Too short for a header, an unknown command or a short settings packet returns r with its
    // default kind; the number is set whenever the header is there.
    if (packet.size() < kHeaderSize) return r;
    const Header h = ReadHeader(packet.data());
    r.number = h.number;
    switch (h.command) {
        case kFrames: {
            // The count must be there and every record it announces must lie inside the packet.
            if (packet.size() <= kFrameCountOffset) {
                r.kind = Received::Kind::kInconsistent;
                break;
            }
            const uint8_t n = packet[kFrameCountOffset];
            // n is at most 255 and the sum is computed in size_t, so a large count cannot wrap
            // past the size check.
            if (kFrameRecordsOffset + kFrameRecordSize * n > packet.size()) {
                r.kind = Received::Kind::kInconsistent;
                break;
            }
            r.kind = Received::Kind::kFrames;
            r.frameCount = n;
            break;
        }
        case kStatus:
            // The acknowledgement needs only the packet number; a short block is not stored.
            r.kind = Received::Kind::kStatus;
            // A status report shorter than kStatusReportSize still gets acknowledged, but its
            // block is not read.
            r.hasStatusBlock = packet.size() >= kStatusReportSize;
            if (r.hasStatusBlock) r.status = ReadStatusBlock(packet.data());
            break;
        case kSettings:
            if (packet.size() >= kSettingsPacketSize) {
                r.kind = Received::Kind::kSettings;
                r.settings = ReadSettings(packet.data());
            }
            break;
        default: break;
    }
    return r;
}

}  // namespace nuvaro::galdir
