// Byte format of the FENTRA USB link: packet types, the host-side packet buffer, frame packets
// in the SJA1000 PeliCAN layout, request packets and the HWSync slot layout. Pure functions only;
// the driver, the adapter simulator and the fuzz target build and read packets through them
// (the static library FentraLinkCodec); the codec is no part of NuvaroLink's interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nuvaro::usblink {

inline constexpr uint8_t kSync = 0x0F;
inline constexpr size_t kHeaderSize = 3;           // sync, type, n
inline constexpr size_t kMaxDevicePacket = 20;     // the adapter never sends more
inline constexpr size_t kMaxBatchedFrameData = 16; // larger frame packets are not batched
inline constexpr size_t kPacketBufferSize = 32;
inline constexpr uint32_t kStampTicksPerOverflow = 4000;
inline constexpr uint8_t kMaxDlc = 8;

// Frame information byte (first data byte of a frame packet).
inline constexpr uint8_t kFrameInfoExtended = 0x80;
inline constexpr uint8_t kFrameInfoRemote = 0x40;
inline constexpr uint8_t kFrameInfoReservedBits = 0x30;
inline constexpr uint8_t kFrameInfoDlcMask = 0x0F;

enum PacketType : uint8_t {
    kLoopback = 0x00,
    kSetLinkMode0 = 0x01,  // 0x01..0x04 set link mode 0..3
    kSetLinkMode3 = 0x04,
    kGetLinkMode = 0x06,
    kBusOff = 0x08,
    kTransmitReport = 0x09,
    kReadReg = 0x10,
    kWriteReg = 0x12,
    kWriteReadReg = 0x14,  // answer type only
    kBitModReg = 0x15,
    kBitModReadReg = 0x16,
    kAdapterCommand = 0x20,  // host: command; adapter: report
    kFirmwareVersion = 0x21,
    kStampOverflow = 0x3E,
    kFrameStamped = 0x3F,
    kFrameTransmit = 0x40,
    kFrameUnstamped = 0x41,
    kHwSyncWrite = 0x42,
    kHwSyncRead = 0x43,
    kHwSyncSend = 0x44,
    kHwSyncDisable = 0x45,
    kHwSyncDisableAll = 0x46,
    kHwSyncEnable = 0x47,
    kHwSyncSetPeriod = 0x48,
    kReadTec = 0x60,
    kReadRec = 0x61,
    kReadRst = 0x62,
    kUnreadReply = 0x7E,
    kWriteInstruction = 0x7F,
};

// Transmit report kinds (byte 3 of a type 0x09 packet).
enum TransmitReportKind : uint8_t {
    kTransmitBufferFull = 0,
    kTransmitErrorStatus = 1,
    kTransmitBufferState = 2,
};
// Byte 4 of a kind 2 report.
enum TransmitBufferState : uint8_t { kTransmitReady = 0, kTransmitCritical = 1, kTransmitNeither = 2 };

// Adapter command sub-codes (byte 3 of a host type 0x20 packet).
enum AdapterCommand : uint8_t {
    kCmdCriticalLimit = 0,
    kCmdReadyLimit = 1,
    kCmdReportTec = 2,
    kCmdReportRec = 3,
    kCmdBasicCan = 4,
    kCmdPeliCan = 5,
    kCmdResetMode = 6,
    kCmdOperatingMode = 7,
    kCmdBitTiming = 8,
};
inline constexpr uint8_t kMaxTransmitLimit = 18;
// Byte 3 of an adapter report (type 0x20 from the adapter).
inline constexpr uint8_t kReportTwoValues = 0x80;
inline constexpr uint8_t kReportWordValue = 9;

// One link packet as the host keeps it: the packet in bytes 0..19 and, for received frames,
// the local reception time (four 16-bit LE values at 20..27) and the time stamp (LE at 28..31).
struct PacketBuffer {
    std::array<uint8_t, kPacketBufferSize> bytes{};

    uint8_t Type() const { return bytes[1]; }
    uint8_t DataLength() const { return bytes[2]; }
    size_t WireLength() const { return kHeaderSize + bytes[2]; }
};

struct ReceptionTime {
    uint16_t hour = 0, minute = 0, second = 0, millisecond = 0;
    uint32_t timeStamp = 0;
    bool operator==(const ReceptionTime&) const = default;
};

void WriteReceptionTime(PacketBuffer& buffer, const ReceptionTime& time);
ReceptionTime ReadReceptionTime(const PacketBuffer& buffer);

// A CAN frame as the link carries it. For extended frames the identifier is split like CANMsg:
// id11 = bits 28..18, id18 = bits 17..0; for standard frames id11 is the identifier.
struct LinkFrame {
    bool extended = false;
    bool remote = false;
    uint8_t dlc = 0;  // 0..8
    uint32_t id11 = 0;
    uint32_t id18 = 0;
    std::array<uint8_t, 8> data{};
    bool operator==(const LinkFrame&) const = default;
};

// Frame information byte for the frame (DLC clamped to 8).
uint8_t FrameInfo(const LinkFrame& frame);
// Writes frame information, identifier and data at out[0..]; returns the number of bytes
// (3 + DLC standard, 5 + DLC extended). out must hold 13 bytes. Standard frames carry only
// identifier bits 10..0; extended frames carry ((id11 << 18) + id18) << 3.
size_t EncodeFrameBody(const LinkFrame& frame, uint8_t* out);
// Reads frame information, identifier and DLC data bytes from body (which must hold 13 bytes).
LinkFrame DecodeFrameBody(const uint8_t* body);
// Bytes of the frame body that starts with this frame information: 3 (standard) or 5 (extended)
// plus the DLC, which counts as at most 8.
size_t FrameBodyLength(uint8_t info);

// Frame packet of the given type (0x40 to transmit, 0x41/0x3F as the adapter sends them). For
// type 0x3F the 16-bit stamp is appended little-endian. Returns the wire length.
size_t BuildFramePacket(PacketBuffer& out, uint8_t type, const LinkFrame& frame, uint16_t stamp = 0);
// Transmit packet carrying a 13-byte SJA1000 transmit-buffer image unchanged.
size_t BuildRegisterFramePacket(PacketBuffer& out, const uint8_t* image13);

// Time stamp of a received frame packet: the 16-bit stamp of a 0x3F packet plus 4000 per
// overflow seen; 0 for every other type.
uint32_t FrameTimeStamp(const PacketBuffer& packet, uint32_t overflowCount);

// The receiver-side check of a queued frame packet: DLC field at most 8, reserved bits clear,
// and n equal to DLC + 3 / DLC + 5 for type 0x41, DLC + 5 / DLC + 7 for any other type.
bool FramePacketConsistent(const PacketBuffer& packet);

// Link modes a control packet sets. Only in the running mode does the adapter forward the
// frames it receives; configuration requests are answered in the configure mode.
enum LinkMode : uint8_t { kLinkModeIdle = 0, kLinkModeConfigure = 1, kLinkModeRunning = 2 };

// Request packets. Each returns the wire length.
size_t BuildRequest(PacketBuffer& out, uint8_t type, std::span<const uint8_t> data);
size_t BuildControl(PacketBuffer& out, uint8_t linkMode);  // mode 0..3 -> 0x01..0x04
size_t BuildCommand(PacketBuffer& out, uint8_t subCode, std::span<const uint8_t> args);
size_t BuildWriteInstruction(PacketBuffer& out, uint16_t first, uint16_t second);

// HWSync slot contents: the type 0x42 request and the answer to 0x43 share this layout
// (n = 16): slot at 3, frame information at 4, identifier from 5, data, period LE at 17..18.
inline constexpr size_t kHwSyncDataLength = 16;
inline constexpr size_t kHwSyncPeriodOffset = 17;
size_t BuildHwSyncSlot(PacketBuffer& out, uint8_t type, uint8_t slot, const LinkFrame& frame,
                       uint16_t period);
struct HwSyncSlot {
    uint8_t slot = 0;
    LinkFrame frame;
    uint16_t period = 0;
};
HwSyncSlot DecodeHwSyncSlot(const PacketBuffer& packet);

// What the host does with a complete packet from the adapter, by type.
enum class DeviceAction {
    kAnswer,          // into the answer queue of its type
    kFrame,           // 0x3F, 0x41: into the receive queue
    kBusOff,          // 0x08
    kTransmitReport,  // 0x09
    kAdapterReport,   // 0x20
    kStampOverflow,   // 0x3E
    kErrorCounter,    // 0x60, 0x61
    kRst,             // 0x62
    kDrop,            // types above 0x7F and types without a meaning
};
DeviceAction ClassifyDevicePacket(uint8_t type);

}  // namespace nuvaro::usblink
