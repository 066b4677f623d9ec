// Constants of the KETRION bootloader protocol, shared by the update tool and the device model.
#pragma once

#include <cstdint>

namespace ketrion {

// Every frame in both directions uses this 11-bit identifier.
inline constexpr uint32_t kBootloaderCanId = 835;

// The word the device's application firmware accepts as "enter the bootloader": the ASCII bytes
// 'B' 'O' 'O' 'T' in frame bytes 0..3 (the word goes out least significant byte first).
inline constexpr uint32_t kEnterBootloaderRequest = 0x544F4F42;

inline constexpr uint8_t kRequestDlc = 4;
inline constexpr uint8_t kCommandDlc = 8;
inline constexpr uint8_t kUnusedByte = 0xFF;  // every data byte a frame does not name

inline constexpr uint8_t kCmdPrepare = 0x80;
inline constexpr uint8_t kCmdWrite = 0x81;
inline constexpr uint8_t kCmdReadBack = 0x82;  // also byte 0 of the device's echo
inline constexpr uint8_t kCmdReboot = 0x84;

// Addresses on the wire are 24 bits.
inline constexpr uint32_t kDeviceAddressMask = 0xFFFFFF;

// The device counts two HEX bytes per address unit.
constexpr uint32_t DeviceAddress(uint32_t hexAddress, uint32_t wordIndex) {
    return (hexAddress + 4 * wordIndex) >> 1;
}

}  // namespace ketrion
