// The frame and log-line texts of the common Linux CAN tools: "123#DEADBEEF", "1ABCDEF0#R",
// "123#R4", error frames "20000080#0000000000000000", and log lines
// "(1700000000.123456) can0 123#DEADBEEF" with an optional direction flag " R" or " T" at the
// end. Pure functions, so that every rule is checked by table tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nuvarolink/CANMsg.h"

namespace nuvaro::tools {

// An identifier with this bit is an error frame: the other 29 bits are its error classes, the
// data bytes its details.
inline constexpr uint32_t kErrorFrameFlag = 0x20000000;
// Error classes (identifier bits) and the details this tool chain writes and reads.
inline constexpr uint32_t kErrorClassController = 0x004;  // Data[1]: the states below
inline constexpr uint32_t kErrorClassBusOff = 0x040;
inline constexpr uint32_t kErrorClassCounters = 0x200;  // Data[6]: TEC, Data[7]: REC
inline constexpr std::size_t kErrorControllerByte = 1;
inline constexpr std::size_t kErrorTecByte = 6;
inline constexpr std::size_t kErrorRecByte = 7;
inline constexpr uint8_t kControllerRxOverflow = 0x01;
inline constexpr uint8_t kControllerRxWarning = 0x04;
inline constexpr uint8_t kControllerTxWarning = 0x08;
inline constexpr uint8_t kControllerRxPassive = 0x10;
inline constexpr uint8_t kControllerTxPassive = 0x20;

// Standard identifiers with 3 hex digits, extended ones with 8; data as hex byte pairs; remote
// frames "R" with the DLC as a digit when it is not 0. A DLC above 8 of a data frame follows
// its eight bytes as "_" and one hex digit.
std::string FormatFrame(const CANMsg& frame);

// The inverse of FormatFrame; also accepts lower-case digits, '.' between data bytes and "r".
// Every identifier field of the result is filled (Id29, Id11 and Id18 in step). On failure the
// result is empty and error says why.
std::optional<CANMsg> ParseFrame(std::string_view text, std::string& error);

struct LogRecord {
    int64_t seconds = 0;        // since 1970-01-01 UTC
    uint32_t microseconds = 0;  // 0..999999
    std::string interface;
    CANMsg frame{};
    // An error frame (extended, Id29 = its class bits without the flag); never a frame to send.
    bool errorFrame = false;
};

// Written without a direction flag; read with or without one (it is not kept).
std::string FormatLogLine(const LogRecord& record);
std::optional<LogRecord> ParseLogLine(std::string_view line, std::string& error);

}  // namespace nuvaro::tools
