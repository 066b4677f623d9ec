// Reads an Intel HEX firmware image into the list of flash records the bootloader engine walks,
// and tells the caller why a file gave no records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ketrion/FlashRecord.h"

namespace ketrion {

// A record is kept only if its HEX start address lies in this window (the device's flash).
inline constexpr uint32_t kFirstImageAddress = 0x00001;
inline constexpr uint32_t kLastImageAddress = 0xAAFD4;

enum class HexLoadStatus : uint8_t {
    Loaded,             // at least one record
    OpenFailed,         // the file could not be opened or read
    NoRecordsInWindow,  // readable, but no data inside the address window
};

struct HexLoadReport {
    HexLoadStatus Status = HexLoadStatus::NoRecordsInWindow;
    int OpenError = 0;               // errno of a failed open or read
    uint32_t Lines = 0;              // non-empty lines seen
    uint32_t DataLines = 0;          // type 00 lines
    uint32_t Records = 0;            // records stored
    uint32_t RecordsOutsideWindow = 0;
    uint32_t MalformedLines = 0;     // bad start code, non-hex digits, short line or wrong checksum; still used
};

struct HexImage {
    std::vector<FlashRecord> Records;
    HexLoadReport Report;
};

// Parses HEX text that is already in memory. Lines end at '\n'; a '\r' before it is dropped.
HexImage ParseHexText(std::string_view text);

// Reads and parses a whole file; an unreadable file gives no records and Status OpenFailed.
HexImage ReadHexFile(const std::string& path);

// One line a user can act on, for a load that gave no records (empty for a good load).
std::string DescribeHexLoad(const HexLoadReport& report, std::string_view path);

}  // namespace ketrion
