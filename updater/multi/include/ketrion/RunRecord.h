// The record of one flashing run that a production line keeps for traceability: which image
// (name, size, SHA-256), which tool, and per device the adapter serial, start and end time, words
// verified, retries and the result. Written as JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ketrion {

// Ordered from best to worst: the worst result of a run decides its exit code.
enum class DeviceResult : uint8_t {
    kVerified,       // every word verified, reboot command sent
    kInterrupted,    // stopped by the user
    kAdapterError,   // adapter not found or the open failed
    kNoAnswer,       // no progress for the time-out
    kConnectionLost, // no progress for the time-out, the network adapter out of reach meanwhile
    kUnplugged,      // the adapter went away during the run
    kMemoryDiffers,  // simulation only: device memory differs from the image after the run
};

// Stable word used in the JSON record and the summary: "verified", "no-answer", ...
std::string_view DeviceResultName(DeviceResult result);
DeviceResult WorseResult(DeviceResult a, DeviceResult b);

using WallClock = std::chrono::system_clock;

struct DeviceRun {
    std::string serial;            // adapter serial number, or "device N" when chosen by number;
                                   // for a GALDIR gateway its address:port
    std::string family = "FENTRA"; // the adapter family: FENTRA, GALDIR, LORNEX
    WallClock::time_point start{};
    WallClock::time_point end{};
    uint64_t wordsTotal = 0;
    uint64_t wordsVerified = 0;
    uint64_t retries = 0;          // read-back queries repeated after silence or a wrong echo
    DeviceResult result = DeviceResult::kVerified;
    std::string message;           // what went wrong, for a person; empty when verified
};

struct ImageInfo {
    std::string path;              // as given on the command line
    uint64_t size = 0;             // bytes of the file
    std::string sha256;            // lower-case hex
    uint64_t records = 0;
    uint64_t words = 0;
};

struct RunRecord {
    std::string tool = "ketrionflash-cli";
    std::string toolVersion;
    ImageInfo image;
    std::vector<DeviceRun> devices;
};

// "2026-12-14T09:10:00.123Z" (UTC, milliseconds).
std::string FormatUtc(WallClock::time_point t);
// The text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);
// The whole record as a JSON document ending in a newline.
std::string RunRecordJson(const RunRecord& record);
// The last path component ("dir/app.hex" -> "app.hex").
std::string BaseName(std::string_view path);

}  // namespace ketrion
