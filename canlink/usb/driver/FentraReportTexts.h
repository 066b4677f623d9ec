// Fixed report texts of the FENTRA driver: the message table, the D2XX status formats and the
// decoder of the SJA1000 error code capture. Pure functions, no adapter state.
#pragma once

#include <cstdint>
#include <string>

namespace fentra {

inline constexpr int kMessageCount = 11;    // codes 0..10
inline constexpr int kFormattedTextCode = 255;

// Text of message-table code 0..10, null for any other code.
const char* MessageText(int code);

// printf format ("%s" = operation name) for a D2XX status, null for FT_OK and unknown values.
const char* StatusFormat(uint32_t status);

// Words for an error code capture byte; empty for 0 (nothing captured).
std::string DecodeErrorCapture(uint8_t ecc);

}  // namespace fentra
