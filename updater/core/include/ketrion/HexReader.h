// Reads an Intel HEX firmware image into the list of flash records the bootloader engine walks.
// Every line is checked; a file with any invalid line gives no records at all, so a damaged or
// wrong file can never be written into a device. The report says why, line by line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ketrion/FlashRecord.h"

namespace ketrion {

// A 32-bit word is written only if its HEX address lies in this window (the device's flash).
inline constexpr uint32_t kFirstImageAddress = 0x00001;
inline constexpr uint32_t kLastImageAddress = 0xAAFD4;

// The longest valid line: ':', byte count, offset, type, 255 data bytes and the checksum.
inline constexpr std::size_t kMaxHexLineLength = 1 + 2 + 4 + 2 + 2 * 255 + 2;
// Reading stops after this many invalid lines; they are the ones reported.
inline constexpr std::size_t kMaxReportedLineErrors = 5;
// Far more than the window can hold without overlaps; a file beyond it is refused, which keeps
// the memory of a load bounded whatever the file.
inline constexpr std::size_t kMaxImageRecords = std::size_t{1} << 20;

enum class HexLoadStatus : uint8_t {
    kLoaded,             // valid, at least one record
    kOpenFailed,         // the file could not be opened or read
    kInvalid,            // a line is not valid Intel HEX (or the image is too large); no records
    kNoRecordsInWindow,  // valid, but no data inside the address window
};

struct HexLineError {
    uint64_t Line;       // 1-based physical line number
    std::string Reason;  // e.g. "checksum is 0x9A, the line's bytes need 0x12"
};

struct HexLoadReport {
    HexLoadStatus Status = HexLoadStatus::kNoRecordsInWindow;
    int OpenError = 0;               // errno of a failed open or read
    uint64_t Lines = 0;              // non-empty lines seen
    uint64_t DataLines = 0;          // type 00 lines
    uint32_t Records = 0;            // records stored, each word address once
    std::vector<HexLineError> Errors;  // the first invalid lines, in file order
    bool StoppedEarly = false;       // reading ended at an error; later lines were not checked
    // Warnings for a valid file: data that is not written, and data written more than once.
    uint32_t RecordsOutsideWindow = 0;  // records of up to four words with no word inside
    uint64_t BytesOutsideWindow = 0;
    uint64_t FirstLineOutsideWindow = 0;
    uint64_t BytesNotInWholeWords = 0;  // the last 1-3 bytes of lines whose length is not a multiple of 4
    uint64_t FirstLineWithPartialWord = 0;
    uint64_t PartialWordBytesInWindow = 0;  // of those, the bytes inside the window
    uint64_t FirstPartialWordLineInWindow = 0;
    uint64_t OverlappingBytes = 0;      // bytes that more than one line gives (written once)
    uint64_t FirstOverlapLine = 0;      // a line that writes over ...
    uint64_t FirstOverlappedLine = 0;   // ... data of this earlier line
    uint32_t FirstOverlapAddress = 0;   // HEX byte address where they meet
};

struct HexImage {
    std::vector<FlashRecord> Records;
    HexLoadReport Report;
};

// Parses HEX text that is already in memory. Lines end at "\n", "\r\n" or a lone "\r".
HexImage ParseHexText(std::string_view text);

// The same, with the text handed over in pieces of `pieceSize` bytes as a file is read (lines and
// line ends may be cut anywhere); gives exactly what ParseHexText gives.
HexImage ParseHexPieces(std::string_view text, std::size_t pieceSize);

// Reads and parses a file, streaming with bounded memory; an unreadable file (also a directory)
// gives no records and Status OpenFailed.
HexImage ReadHexFile(const std::string& path);

// One line a user can act on for a file that gave no records (empty for a good load).
std::string DescribeHexLoad(const HexLoadReport& report, std::string_view path);
// The details: for a refused file the invalid lines ("line 3: ..."), for a loaded file its
// warnings (data left out, overlapping data). Empty for a clean file.
std::vector<std::string> DescribeHexDetails(const HexLoadReport& report, std::string_view path);

}  // namespace ketrion
