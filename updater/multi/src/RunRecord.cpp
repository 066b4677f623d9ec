// JSON form of the run record; written by hand, the record is small and flat.
#include "ketrion/RunRecord.h"

#include <cinttypes>
#include <cstdio>

namespace ketrion {

std::string_view DeviceResultName(DeviceResult result) {
    switch (result) {
        case DeviceResult::kVerified: return "verified";
        case DeviceResult::kInterrupted: return "interrupted";
        case DeviceResult::kAdapterError: return "adapter-error";
        case DeviceResult::kNoAnswer: return "no-answer";
        case DeviceResult::kConnectionLost: return "connection-lost";
        case DeviceResult::kUnplugged: return "unplugged";
        case DeviceResult::kMemoryDiffers: return "memory-differs";
    }
    // Reached only for a value outside the named enumerators.
    return "unknown";
}

// Relies on the enum's order, where the larger value is the worse: kVerified and kUnplugged give
// kUnplugged.
DeviceResult WorseResult(DeviceResult a, DeviceResult b) { return a > b ? a : b; }

std::string FormatUtc(WallClock::time_point t) {
    using namespace std::chrono;
    // floor rather than truncation, so a time before the epoch still lands on its own day and
    // millisecond.
    const auto ms = floor<milliseconds>(t);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    // The time of day with a millisecond rest: 09:10:00.123 gives subseconds 123, printed as three
    // digits.
    const hh_mm_ss time{ms - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 when its first byte does not
// start one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8SequenceLength(std::string_view text) {
    // Callers pass a non-empty text; byte(0) reads it unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Only the second byte's range depends on the lead byte; later bytes need only be continuation
    // bytes (10xxxxxx).
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0, a second byte below A0 would be overlong; after ED, one above 9F would encode
        // a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0, below 90 is overlong; after F4, above 8F passes U+10FFFF. Leads from F5 up
        // fall to the else branch.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A text shorter than the sequence's length is cut short and gives 0.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    return length;
}

// Folder separators of the system the tool runs on: a backslash is a plain character of a name
// elsewhere.
#ifdef _WIN32
constexpr std::string_view kPathSeparators = "/\\";
#else
constexpr std::string_view kPathSeparators = "/";
#endif

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const char c = text.front();
        if (static_cast<unsigned char>(c) >= 0x80) {
            // File names need not be UTF-8; a byte that is not part of a valid sequence becomes
            // U+FFFD so that the document stays valid JSON.
            const std::size_t length = Utf8SequenceLength(text);
            // Each invalid byte is replaced on its own, so two stray bytes give two replacement
            // characters; a valid sequence is copied unchanged.
            out += length == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(0, length);
            text.remove_prefix(length == 0 ? 1 : length);
            continue;
        }
        text.remove_prefix(1);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string BaseName(std::string_view path) {
    // A path ending in a separator gives an empty name: "dir/" gives "".
    const std::size_t slash = path.find_last_of(kPathSeparators);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string RunRecordJson(const RunRecord& record) {
    const auto number = [](uint64_t n) { return std::to_string(n); };
    std::string out = "{\n";
    out += "  \"tool\": " + JsonString(record.tool) + ",\n";
    out += "  \"tool_version\": " + JsonString(record.toolVersion) + ",\n";
    out += "  \"image\": {\n";
    out += "    \"name\": " + JsonString(BaseName(record.image.path)) + ",\n";
    out += "    \"path\": " + JsonString(record.image.path) + ",\n";
    out += "    \"size\": " + number(record.image.size) + ",\n";
    out += "    \"sha256\": " + JsonString(record.image.sha256) + ",\n";
    out += "    \"records\": " + number(record.image.records) + ",\n";
    out += "    \"words\": " + number(record.image.words) + "\n";
    out += "  },\n";
    // The overall result is recomputed from the devices, so it always agrees with their own
    // results.
    DeviceResult worst = DeviceResult::kVerified;
    for (const DeviceRun& d : record.devices) worst = WorseResult(worst, d.result);
    // With no devices the result is "none" rather than "verified".
    out += "  \"result\": " + JsonString(record.devices.empty() ? "none" : DeviceResultName(worst)) + ",\n";
    out += "  \"devices\": [";
    for (std::size_t i = 0; i < record.devices.size(); ++i) {
        const DeviceRun& d = record.devices[i];
        // The comma goes before every entry but the first, so the list never ends in a trailing
        // comma.
        out += i == 0 ? "\n" : ",\n";
        out += "    {\n";
        out += "      \"family\": " + JsonString(d.family) + ",\n";
        out += "      \"adapter\": " + JsonString(d.serial) + ",\n";
        // Kept for readers of the FENTRA-only records; other families have no serial number.
        if (d.family == "FENTRA") out += "      \"serial\": " + JsonString(d.serial) + ",\n";
        out += "      \"start\": " + JsonString(FormatUtc(d.start)) + ",\n";
        out += "      \"end\": " + JsonString(FormatUtc(d.end)) + ",\n";
        out += "      \"words_total\": " + number(d.wordsTotal) + ",\n";
        out += "      \"words_verified\": " + number(d.wordsVerified) + ",\n";
        out += "      \"retries\": " + number(d.retries) + ",\n";
        out += "      \"result\": " + JsonString(DeviceResultName(d.result)) + ",\n";
        out += "      \"message\": " + JsonString(d.message) + "\n";
        out += "    }";
    }
    // An empty list closes as [] on the same line.
    out += record.devices.empty() ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}

}  // namespace ketrion
