// Byte format of the GALDIR Ethernet adapter's TCP protocol: the 8-byte header, the packets the
// host sends, the frame, status and settings packets the adapter sends, and the receiver that cuts
// the byte stream into packets and says what each one means. Pure functions only; the driver and
// the adapter simulator both build and read packets through them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Export.h"

namespace nuvaro::galdir {

inline constexpr uint32_t kSyncWord = 0xAA123456;  // on the wire: 56 34 12 AA
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kReceiveBufferSize = 2048;  // the largest packet the host accepts
inline constexpr size_t kFrameCountOffset = 8;
inline constexpr size_t kFrameRecordsOffset = 9;
inline constexpr size_t kFrameRecordSize = 14;
inline constexpr size_t kMaxFramesPerPacket = 30;
inline constexpr size_t kMaxFramePacket = kFrameRecordsOffset + kFrameRecordSize * kMaxFramesPerPacket;
inline constexpr size_t kBitRatePacketSize = 11;
inline constexpr size_t kSettingsPacketSize = 28;
inline constexpr size_t kStatusReportSize = 19;

// Flags byte of a frame record.
inline constexpr uint8_t kFlagRemote = 0x40;
inline constexpr uint8_t kFlagExtended = 0x20;

enum Command : uint8_t {
    kFirstContact = 0x01,
    kInterfaceReset = 0x04,
    kDisconnect = 0x10,
    kFrames = 0x20,            // both directions
    kStatus = 0x80,            // adapter: report; host: acknowledge
    kBootMode = 0x82,
    kGetEepromSettings = 0xFB,
    kSettings = 0xFC,          // host: get (8 bytes) or set (28); adapter: report
    kSetupStep2 = 0xFD,
    kSetupStep3 = 0xFE,
    kBitRate = 0xFF,
};

struct Header {
    uint32_t sync = 0;
    uint8_t command = 0;
    uint16_t length = 0;  // whole packet, header included
    uint8_t number = 0;
    bool operator==(const Header&) const = default;
};

NUVARO_API Header ReadHeader(const uint8_t* bytes);  // reads 8 bytes
NUVARO_API void WriteHeader(uint8_t* out, uint8_t command, uint16_t length, uint8_t number);

// Header-only packets (8 bytes). The packet numbers are the protocol's: 1 for most, 2 for the
// disconnect and set-up step 2, 3 for set-up step 3, the report's own for an acknowledgement.
using ShortPacket = std::array<uint8_t, kHeaderSize>;
NUVARO_API ShortPacket BuildShortPacket(uint8_t command, uint8_t number);
NUVARO_API ShortPacket BuildFirstContact();
NUVARO_API ShortPacket BuildInterfaceReset();
NUVARO_API ShortPacket BuildDisconnect();
NUVARO_API ShortPacket BuildStatusAcknowledge(uint8_t reportNumber);
NUVARO_API ShortPacket BuildBootMode();
NUVARO_API ShortPacket BuildGetEepromSettings();
NUVARO_API ShortPacket BuildGetSettings();
NUVARO_API ShortPacket BuildSetupStep2();
NUVARO_API ShortPacket BuildSetupStep3();

// Bit-rate packet: byte 8 is CANSpeed2Int(canSpeed), bytes 9 and 10 zero.
NUVARO_API std::array<uint8_t, kBitRatePacketSize> BuildBitRate(int32_t canSpeed);

// The settings block of a set-settings packet and of a settings report (bytes 8..27).
struct Settings {
    uint8_t bitRateIndex = 0;
    uint8_t flag = 0;
    uint8_t byte10 = 0;
    std::array<uint8_t, 4> firstAddress{};
    std::array<uint8_t, 4> secondAddress{};
    std::array<uint8_t, 6> sixByteAddress{};
    uint16_t number = 0;
    uint8_t finalByte = 0;
    bool operator==(const Settings&) const = default;
};
using SettingsPacket = std::array<uint8_t, kSettingsPacketSize>;
// Command 0xFC, length 28, packet number 1.
NUVARO_API SettingsPacket BuildSettingsPacket(const Settings& settings);
NUVARO_API Settings ReadSettings(const uint8_t* packet);  // reads bytes 8..27

// The status block of a status report (bytes 8..18).
struct StatusBlock {
    uint8_t tec = 0;
    uint8_t rec = 0;
    uint16_t rst = 0;
    uint8_t byte12 = 0;
    uint8_t byte13 = 0;
    uint16_t value14 = 0;
    uint16_t value16 = 0;
    uint8_t byte18 = 0;
    bool operator==(const StatusBlock&) const = default;
};
using StatusReport = std::array<uint8_t, kStatusReportSize>;
NUVARO_API StatusReport BuildStatusReport(uint8_t number, const StatusBlock& status);
NUVARO_API StatusBlock ReadStatusBlock(const uint8_t* packet);  // reads bytes 8..18

// Frame records. The writer puts Id29 on the wire as it is (callers keep it in step with
// Id11/Id18); the reader fills Id29, Id11/Id18 split by the extended flag, DLC (a code above 8
// read as 8), RTR and data and leaves the reception time and time stamp zero.
NUVARO_API void WriteFrameRecord(uint8_t* out, const CANMsg& frame);  // writes 14 bytes
NUVARO_API CANMsg ReadFrameRecord(const uint8_t* record);            // reads 14 bytes

// A frames packet of frames.size() records (at most 30) in the given order into out, which must
// hold 9 + 14 * frames.size() bytes. Returns the packet length; 0 when there are too many frames.
NUVARO_API size_t BuildFramePacket(uint8_t* out, std::span<const CANMsg> frames);

// Cuts the adapter's byte stream into packets. The receive thread asks its connection for
// exactly Wanted() bytes, so that a read never runs into the next packet, writes them at
// WritePosition() and hands their count to Commit. Nothing inside a rejected packet is ever
// taken for a packet:
// - In step, a header with the sync word and a length above the 2048-byte buffer starts a packet
//   too long to take: it is skipped whole, by its length.
// - A wrong sync word or a length below 8 means the stream is out of step: the bytes are searched
//   for the next sync word, and only a header with a length of 8..2048 brings it back in step.
// Each bad stretch is reported once (kInconsistent), however long it is.
class NUVARO_API PacketFramer {
public:
    enum class Event { kNone, kPacket, kInconsistent };

    size_t Wanted() const;
    uint8_t* WritePosition();
    // count must not exceed Wanted(). After kPacket, Packet() holds the packet until the next
    // Commit or Reset.
    Event Commit(size_t count);
    std::span<const uint8_t> Packet() const;
    // Forgets a partly received packet (after a failed read or on a new connection).
    void Reset();

private:
    Event HeaderComplete();
    // Drops the first byte and whatever follows it up to a possible start of the sync word.
    void DropToNextSyncCandidate();

    std::array<uint8_t, kReceiveBufferSize> buffer_{};
    size_t have_ = 0;
    size_t length_ = 0;  // 0 while the header is incomplete
    size_t skip_ = 0;    // bytes of a too-long packet still to discard
    bool complete_ = false;
    bool outOfStep_ = false;
};

// What one complete packet from the adapter means to the host.
struct Received {
    enum class Kind {
        kIgnored,       // a command the host does not know, or a short settings report
        kFrames,        // frameCount records from offset 9
        kStatus,        // acknowledge `number`; the block only if hasStatusBlock
        kSettings,      // a full settings report
        kInconsistent,  // a frames packet whose count does not fit its length
    };
    Kind kind = Kind::kIgnored;
    uint8_t number = 0;
    uint8_t frameCount = 0;
    bool hasStatusBlock = false;
    StatusBlock status;
    Settings settings;
};
NUVARO_API Received Interpret(std::span<const uint8_t> packet);

}  // namespace nuvaro::galdir
