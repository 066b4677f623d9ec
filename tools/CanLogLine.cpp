// Formatting and strict parsing of frame texts and log lines.
#include "CanLogLine.h"

#include <cinttypes>
#include <cstdio>

#include "core/CanIdentifier.h"

namespace nuvaro::tools {
namespace {

// The identifier's digit count picks the format: 3 digits for standard and 8 for extended. Any
// other length is rejected, so "0123" is neither.
constexpr std::size_t kStandardDigits = 3;
constexpr std::size_t kExtendedDigits = 8;
constexpr uint32_t kMaxStandardId = nuvarolink::kId11Mask;
constexpr uint32_t kMaxExtendedId = nuvarolink::kId29Mask;
constexpr std::size_t kMaxDataBytes = 8;
constexpr std::size_t kMaxInterfaceName = 64;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "'text' rest", built by appends (GCC 12 misreads the operator+ chain as overlapping copies).
std::string Quoted(std::string_view text, std::string_view rest) {
    std::string s = "'";
    s.append(text).append("'").append(rest);
    return s;
}

// This sets error and returns an empty result in one statement, so each parse check can end in a
// single return.
std::optional<CANMsg> Fail(std::string& error, std::string why) {
    error = std::move(why);
    return std::nullopt;
}

// A DLC above 8 writes only the eight bytes and then "_" with the DLC's low hex digit. For
// example, DLC 12 gives 16 hex digits followed by "_C".
void AppendData(std::string& text, const CANMsg& m) {
    static const char kHex[] = "0123456789ABCDEF";
    const std::size_t bytes = m.DLC > kMaxDataBytes ? kMaxDataBytes : m.DLC;
    for (std::size_t i = 0; i < bytes; ++i) {
        text += kHex[m.Data[i] >> 4];
        text += kHex[m.Data[i] & 0x0F];
    }
    if (m.DLC > kMaxDataBytes) {
        text += '_';
        text += kHex[m.DLC & 0x0F];
    }
}

// A frame text, or an error frame (errorFrame set) when the identifier carries the error flag.
std::optional<CANMsg> ParseAnyFrame(std::string_view text, std::string& error, bool& errorFrame) {
    // errorFrame is reset first, so an ordinary frame never keeps the caller's earlier value.
    errorFrame = false;
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos)
        return Fail(error, Quoted(text, " is not a frame: expected ID#DATA or ID#R"));
    const std::string_view idText = text.substr(0, hash);
    std::string_view body = text.substr(hash + 1);
    // A second '#' right after the first marks the CAN FD form "ID##...".
    if (!body.empty() && body[0] == '#') return Fail(error, "CAN FD frames (##) are not supported");

    if (idText.size() != kStandardDigits && idText.size() != kExtendedDigits)
        return Fail(error,
                    "identifier " + Quoted(idText, " must have 3 (standard) or 8 (extended) hex digits"));
    uint32_t id = 0;
    for (char c : idText) {
        const int v = HexValue(c);
        if (v < 0) return Fail(error, "identifier " + Quoted(idText, " is not hexadecimal"));
        id = (id << 4) | static_cast<uint32_t>(v);
    }
    CANMsg m{};
    m.Extended = idText.size() == kExtendedDigits ? 1 : 0;
    // The error flag is only recognised on an 8-digit identifier, and only when the bits above the
    // extended range are exactly the flag. "20000040" becomes an error frame with class bits 0x40.
    // "40000000" is not an error frame and fails the range check below.
    if (m.Extended != 0 && (id & ~kMaxExtendedId) == kErrorFrameFlag) {
        errorFrame = true;
        id &= kMaxExtendedId;
    }
    // Three hex digits can reach FFF, so a standard identifier also needs this check against 7FF.
    if (id > (m.Extended ? kMaxExtendedId : kMaxStandardId))
        return Fail(error,
                    "identifier " + std::string(idText) + " is above " + (m.Extended ? "1FFFFFFF" : "7FF"));
    m.Id29 = id;
    // Id11 takes the top bits of an extended identifier, above its kId18Bits low bits. This keeps
    // Id29, Id11 and Id18 in step for either kind.
    m.Id11 = static_cast<uint16_t>(m.Extended ? id >> nuvarolink::kId18Bits : id);
    m.Id18 = m.Extended ? nuvarolink::Id18Of(id) : 0;

    // "R" alone is a remote frame with DLC 0. "R" followed by exactly one hex digit 0-8 gives its
    // DLC. "R9" and "R12" are rejected.
    if (!body.empty() && (body[0] == 'R' || body[0] == 'r')) {
        if (errorFrame) return Fail(error, "an error frame carries data, not R");
        m.RTR = 1;
        body.remove_prefix(1);
        if (body.empty()) return m;
        const int dlc = body.size() == 1 ? HexValue(body[0]) : -1;
        if (dlc < 0 || dlc > static_cast<int>(kMaxDataBytes))
            return Fail(error, "a remote frame takes only its length 0-8 after R");
        m.DLC = static_cast<uint8_t>(dlc);
        return m;
    }

    std::size_t bytes = 0;
    std::size_t i = 0;
    // '.' separators are skipped wherever they appear. Each byte needs two adjacent hex digits, so
    // an odd digit count fails because lo is -1. "DE.AD.BE" gives three bytes. The loop stops at
    // '_'.
    while (i < body.size() && body[i] != '_') {
        if (body[i] == '.') {
            ++i;
            continue;
        }
        const int hi = HexValue(body[i]);
        const int lo = i + 1 < body.size() ? HexValue(body[i + 1]) : -1;
        if (hi < 0 || lo < 0) return Fail(error, "data " + Quoted(body, " must be pairs of hex digits"));
        // The count is checked before the write, so Data never gets more than eight bytes.
        if (bytes == kMaxDataBytes) return Fail(error, "more than 8 data bytes");
        m.Data[bytes++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    m.DLC = static_cast<uint8_t>(bytes);
    // '_' must come after exactly eight bytes and be followed by exactly one hex digit from 9 to
    // F. "0011223344556677_C" gives DLC 12. A wrong length leaves dlc at -1, which fails the same
    // check.
    if (i < body.size()) {  // "_X": the DLC of eight bytes sent with a length code above 8
        const int dlc = body.size() == i + 2 ? HexValue(body[i + 1]) : -1;
        if (bytes != kMaxDataBytes || dlc <= static_cast<int>(kMaxDataBytes))
            return Fail(error, "'_' must follow eight data bytes and give a length code 9-F");
        m.DLC = static_cast<uint8_t>(dlc);
    }
    return m;
}

}  // namespace

// The extended identifier is rebuilt from Id11 and Id18, not read from Id29. A standard one is
// masked to 11 bits. A remote frame prints its DLC capped at 8, and prints nothing after R when
// the DLC is 0, matching what the parser accepts.
std::string FormatFrame(const CANMsg& m) {
    static const char kHex[] = "0123456789ABCDEF";
    char id[16];
    if (m.Extended != 0)
        std::snprintf(id, sizeof id, "%08" PRIX32 "#", nuvarolink::JoinId29(m.Id11, m.Id18));
    else
        std::snprintf(id, sizeof id, "%03X#", static_cast<unsigned>(m.Id11 & kMaxStandardId));
    std::string text = id;
    if (m.RTR != 0) {
        text += 'R';
        if (m.DLC != 0) text += kHex[m.DLC > kMaxDataBytes ? kMaxDataBytes : m.DLC];
        return text;
    }
    AppendData(text, m);
    return text;
}

// ParseAnyFrame parses the error frame successfully, but here it is rejected, because these frames
// are only read from logs and never sent.
std::optional<CANMsg> ParseFrame(std::string_view text, std::string& error) {
    bool errorFrame = false;
    auto m = ParseAnyFrame(text, error, errorFrame);
    if (m && errorFrame)
        return Fail(error, Quoted(text, " is an error frame (identifier flag 20000000): it cannot be sent"));
    return m;
}

// The microseconds are zero-padded to six digits, which ParseLogLine requires. An error frame is
// written from Id29 with the flag put back, not through FormatFrame.
std::string FormatLogLine(const LogRecord& r) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "(%" PRId64 ".%06" PRIu32 ") ", r.seconds, r.microseconds);
    std::string line = stamp + r.interface + " ";
    if (!r.errorFrame) return line + FormatFrame(r.frame);
    char id[16];
    std::snprintf(id, sizeof id, "%08" PRIX32 "#", (r.frame.Id29 & kMaxExtendedId) | kErrorFrameFlag);
    line += id;
    AppendData(line, r.frame);
    return line;
}

std::optional<LogRecord> ParseLogLine(std::string_view line, std::string& error) {
    // Trailing '\r', spaces and tabs are trimmed, so lines from CRLF files or with trailing blanks
    // still parse.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    const auto bad = [&](const std::string& why) -> std::optional<LogRecord> {
        error = why;
        return std::nullopt;
    };
    const std::size_t close = line.find(')');
    if (line.empty() || line[0] != '(' || close == std::string_view::npos)
        return bad("expected '(SECONDS.MICROSECONDS) INTERFACE ID#DATA'");
    const std::string_view stamp = line.substr(1, close - 1);
    const std::size_t dot = stamp.find('.');
    // At most 18 seconds digits are allowed, so the sum below stays under 10^18 and fits int64_t.
    // Exactly six microsecond digits keep the value within 0..999999.
    if (dot == std::string_view::npos || !AllDigits(stamp.substr(0, dot)) || dot > 18 ||
        stamp.size() - dot - 1 != 6 || !AllDigits(stamp.substr(dot + 1)))
        return bad("time '" + std::string(stamp) + "' must be SECONDS.MICROSECONDS (6 digits)");
    LogRecord r;
    for (char c : stamp.substr(0, dot)) r.seconds = r.seconds * 10 + (c - '0');
    for (char c : stamp.substr(dot + 1))
        r.microseconds = r.microseconds * 10 + static_cast<uint32_t>(c - '0');

    std::string_view rest = line.substr(close + 1);
    // Exactly one space must follow ')'. The interface name runs from there to the next space and
    // must be 1 to 64 characters long.
    if (rest.empty() || rest[0] != ' ') return bad("expected a space after the time");
    rest.remove_prefix(1);
    const std::size_t space = rest.find(' ');
    if (space == 0 || space == std::string_view::npos || space > kMaxInterfaceName)
        return bad("expected an interface name and a frame after the time");
    r.interface = std::string(rest.substr(0, space));
    std::string_view frameText = rest.substr(space + 1);
    // Python-can and newer Linux CAN tools end the line with the direction: R received, T sent.
    const std::size_t flag = frameText.find(' ');
    if (flag != std::string_view::npos) {
        const std::string_view direction = frameText.substr(flag + 1);
        if (direction != "R" && direction != "T")
            return bad("unexpected text after the frame: '" + std::string(direction) +
                       "' (only R or T may follow)");
        frameText = frameText.substr(0, flag);
    }
    std::string why;
    // Unlike ParseFrame, an error frame is kept here, with r.errorFrame set directly by
    // ParseAnyFrame.
    auto frame = ParseAnyFrame(frameText, why, r.errorFrame);
    if (!frame) return bad(why);
    r.frame = *frame;
    return r;
}

}  // namespace nuvaro::tools
