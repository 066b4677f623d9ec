// Intel HEX reader: fields are taken from fixed character positions, only data (00) and
// extended-linear-address (04) lines count, and records outside the device window are dropped.
#include "ketrion/HexReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ketrion {
namespace {

constexpr std::size_t kByteCountPos = 1;
constexpr std::size_t kOffsetPos = 3;
constexpr std::size_t kTypePos = 7;
constexpr std::size_t kDataPos = 9;
constexpr unsigned kTypeData = 0x00;
constexpr unsigned kTypeExtendedLinear = 0x04;
constexpr std::size_t kHexDigitsPerWord = 8;
constexpr uint64_t kBytesPerRecord = 4 * kMaxWordsPerRecord;
constexpr std::size_t kTypicalLineLength = 44;  // 16 data bytes, checksum and line end

constexpr std::array<int8_t, 256> MakeHexTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
    return t;
}
constexpr auto kHex = MakeHexTable();

inline int HexDigit(char c) { return kHex[static_cast<unsigned char>(c)]; }

// Converts up to `len` characters from `pos`; stops at the first non-hex character or the line
// end, so a missing or garbled field reads as the digits before the fault (0 without any).
uint32_t HexField(std::string_view line, std::size_t pos, std::size_t len) {
    uint32_t value = 0;
    for (std::size_t i = pos; i < pos + len && i < line.size(); ++i) {
        const int d = HexDigit(line[i]);
        if (d < 0) break;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return value;
}

// The eight digits of one word, bytes in reverse order (most significant byte first), each
// byte's two digits in their own order; converted like any other field.
uint32_t HexWord(const char* p) {
    constexpr std::size_t kOrder[kHexDigitsPerWord] = {6, 7, 4, 5, 2, 3, 0, 1};
    uint32_t value = 0;
    for (std::size_t i : kOrder) {
        const int d = HexDigit(p[i]);
        if (d < 0) break;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return value;
}

// Strict check of one line, for the report only: start code, digits, length and checksum.
bool LineIsWellFormed(std::string_view line) {
    if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0) return false;
    unsigned sum = 0;
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
        const int hi = HexDigit(line[i]);
        const int lo = HexDigit(line[i + 1]);
        if (hi < 0 || lo < 0) return false;
        sum += static_cast<unsigned>(hi * 16 + lo);
    }
    const std::size_t count = HexField(line, kByteCountPos, 2);
    return line.size() == kDataPos + 2 * count + 2 && (sum & 0xFF) == 0;
}

class HexLineReader {
public:
    explicit HexLineReader(HexImage& image) : image_(image) {}

    void Line(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return;
        HexLoadReport& r = image_.Report;
        ++r.Lines;
        if (!LineIsWellFormed(line)) ++r.MalformedLines;
        const uint32_t type = HexField(line, kTypePos, 2);
        if (type == kTypeExtendedLinear) {
            extendedLinear_ = static_cast<uint16_t>(HexField(line, kDataPos, 4));
        } else if (type == kTypeData) {
            ++r.DataLines;
            DataLine(line);
        }
    }

private:
    void DataLine(std::string_view line) {
        const uint32_t byteCount = HexField(line, kByteCountPos, 2);
        const uint32_t offset = HexField(line, kOffsetPos, 4);
        // Only whole words whose digits are all on the line; nothing is made up for a short line.
        const std::size_t present = line.size() > kDataPos ? (line.size() - kDataPos) / kHexDigitsPerWord : 0;
        const std::size_t words = std::min<std::size_t>(byteCount / 4, present);
        const uint64_t lineAddress = (static_cast<uint64_t>(extendedLinear_) << 16) + offset;
        // A line longer than one record is cut into records of four words at consecutive addresses.
        for (std::size_t first = 0; first < words; first += kMaxWordsPerRecord) {
            const uint64_t address = lineAddress + kBytesPerRecord * (first / kMaxWordsPerRecord);
            if (address < kFirstImageAddress || address > kLastImageAddress) {
                ++image_.Report.RecordsOutsideWindow;
                continue;
            }
            FlashRecord rec{};
            rec.Address = static_cast<uint32_t>(address);
            rec.WordCount = static_cast<uint8_t>(std::min(kMaxWordsPerRecord, words - first));
            const char* digits = line.data() + kDataPos + first * kHexDigitsPerWord;
            for (std::size_t w = 0; w < rec.WordCount; ++w) rec.Words[w] = HexWord(digits + w * kHexDigitsPerWord);
            image_.Records.push_back(rec);
        }
    }

    HexImage& image_;
    uint16_t extendedLinear_ = 0;
};

}  // namespace

HexImage ParseHexText(std::string_view text) {
    HexImage image;
    image.Records.reserve(text.size() / kTypicalLineLength);
    HexLineReader reader(image);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        reader.Line(text.substr(start, end - start));
        start = end + 1;
    }
    image.Report.Records = static_cast<uint32_t>(image.Records.size());
    image.Report.Status = image.Records.empty() ? HexLoadStatus::NoRecordsInWindow : HexLoadStatus::Loaded;
    return image;
}

HexImage ReadHexFile(const std::string& path) {
    HexImage failed;
    failed.Report.Status = HexLoadStatus::OpenFailed;
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        failed.Report.OpenError = errno;
        return failed;
    }
    // One read into a buffer of the file's size; a file that grows meanwhile is read on in chunks.
    std::string text;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(file.get());
        if (size > 0) text.reserve(static_cast<std::size_t>(size));
        std::rewind(file.get());
    }
    char buffer[64 * 1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
    if (std::ferror(file.get())) {
        failed.Report.OpenError = errno != 0 ? errno : EIO;
        return failed;
    }
    return ParseHexText(text);
}

std::string DescribeHexLoad(const HexLoadReport& report, std::string_view path) {
    const std::string file(path);
    switch (report.Status) {
        case HexLoadStatus::Loaded:
            return {};
        case HexLoadStatus::OpenFailed:
            return "Cannot read HEX file " + file + ": " + std::strerror(report.OpenError);
        case HexLoadStatus::NoRecordsInWindow:
            break;
    }
    if (report.DataLines == 0) return "HEX file " + file + " contains no data lines";
    char window[64];
    std::snprintf(window, sizeof window, "0x%05X..0x%05X", static_cast<unsigned>(kFirstImageAddress),
                  static_cast<unsigned>(kLastImageAddress));
    return "HEX file " + file + " has no data inside the device's address window " + window;
}

}  // namespace ketrion
