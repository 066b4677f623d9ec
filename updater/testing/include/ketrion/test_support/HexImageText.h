// Intel HEX text for tests: data lines with their checksums, and images of whole 16-byte lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace ketrion::test_support {

// One data line (type 00) of the given bytes at a 16-bit byte address, checksum and line end included.
inline std::string HexDataLine(unsigned address, const std::basic_string<uint8_t>& bytes) {
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X00", static_cast<unsigned>(bytes.size()), address & 0xFFFF);
    std::string line = text;
    unsigned sum = bytes.size() + (address >> 8 & 0xFF) + (address & 0xFF);
    for (const uint8_t byte : bytes) {
        std::snprintf(text, sizeof text, "%02X", byte);
        line += text;
        sum += byte;
    }
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

// `lines` data lines of 16 bytes from byte address 0x400 on, byte b of line r being byteAt(r, b),
// and the end-of-file line.
inline std::string SixteenByteLinesImage(int lines, const std::function<unsigned(int, int)>& byteAt) {
    std::string text;
    for (int r = 0; r < lines; ++r) {
        std::basic_string<uint8_t> bytes;
        for (int b = 0; b < 16; ++b) bytes.push_back(static_cast<uint8_t>(byteAt(r, b) & 0xFF));
        text += HexDataLine(0x400 + 16 * r, bytes);
    }
    return text + ":00000001FF\n";
}

}  // namespace ketrion::test_support
