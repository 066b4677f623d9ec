// Builds Intel HEX lines with correct checksums for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ketrion::test {

// Emits count, offset and type, the data, then the checksum that brings all bytes to 0 modulo 256;
// ExtendedLinear(1) sums 02+00+00+04+00+01 = 7, so its checksum is F9. Count is passed apart from
// data, so a line's count can disagree with it.
inline std::string HexLine(uint8_t count, uint16_t offset, uint8_t type, const std::vector<uint8_t>& data) {
    std::string line = ":";
    char buf[16];
    unsigned sum = count + (offset >> 8) + (offset & 0xFF) + type;
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", count, offset, type);
    line += buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    // The outer mask turns a sum of 0 into 00, not 100.
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buf;
}

inline std::string DataLine(uint16_t offset, const std::vector<uint8_t>& data) {
    return HexLine(static_cast<uint8_t>(data.size()), offset, 0, data);
}

inline std::string ExtendedLinear(uint16_t upper) {
    return HexLine(2, 0, 4, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper & 0xFF)});
}

inline const std::string kEofLine = ":00000001FF";

inline std::vector<uint8_t> Bytes(uint8_t first, std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

}  // namespace ketrion::test
