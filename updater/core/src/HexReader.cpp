// Intel HEX reader. Each line is checked in full (start code, digits, length, checksum, record
// type) before it counts; data (00), extended segment (02) and extended linear (04) addresses
// are applied, start addresses (03, 05) accepted and ignored. Words outside the device window
// are dropped with a warning; a single invalid line refuses the whole file. Data given more than
// once is written once, with the value the file gives last.
#include "ketrion/HexReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace ketrion {
namespace {

constexpr std::size_t kMinLineLength = 11;  // ':', count, offset, type, checksum
constexpr unsigned kTypeData = 0x00;
constexpr unsigned kTypeEndOfFile = 0x01;
constexpr unsigned kTypeExtendedSegment = 0x02;
constexpr unsigned kTypeStartSegment = 0x03;
constexpr unsigned kTypeExtendedLinear = 0x04;
constexpr unsigned kTypeStartLinear = 0x05;
constexpr std::size_t kReadChunk = 64 * 1024;
// Editors on Windows put a UTF-8 byte-order mark in front of the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// 16-bit device units up to the last one a word inside the window can reach.
constexpr uint32_t kWindowUnits = (kLastImageAddress + 4) / 2;

constexpr bool InWindow(uint64_t address) {
    return address >= kFirstImageAddress && address <= kLastImageAddress;
}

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

// Position of the first '\n' or '\r' from `from` on, or the size when there is none.
std::size_t LineEnd(std::string_view text, std::size_t from) {
    const char* start = text.data() + from;
    std::size_t limit = text.size() - from;
    if (const void* lf = std::memchr(start, '\n', limit))
        limit = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
    if (const void* cr = std::memchr(start, '\r', limit))
        limit = static_cast<std::size_t>(static_cast<const char*>(cr) - start);
    return from + limit;
}

std::string Hex2(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", value & 0xFF);
    return buf;
}

std::string ShowChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7F) return std::string("'") + c + "'";
    if (c == ' ') return "a blank";
    if (c == '\t') return "a tab";
    return "byte " + Hex2(u);
}

// How many data bytes a record type must carry; -1 when any count is allowed.
int RequiredByteCount(unsigned type) {
    switch (type) {
        case kTypeEndOfFile: return 0;
        case kTypeExtendedSegment:
        case kTypeExtendedLinear: return 2;
        case kTypeStartSegment:
        case kTypeStartLinear: return 4;
        default: return -1;
    }
}

const char* TypeName(unsigned type) {
    switch (type) {
        case kTypeEndOfFile: return "end-of-file record (type 01)";
        case kTypeExtendedSegment: return "extended segment address record (type 02)";
        case kTypeStartSegment: return "start segment address record (type 03)";
        case kTypeExtendedLinear: return "extended linear address record (type 04)";
        case kTypeStartLinear: return "start linear address record (type 05)";
        default: return "record";
    }
}

struct Span {
    uint32_t Start;
    uint32_t End;  // one past the last byte
    uint64_t Line;
};

// Takes the file piece by piece; a line is held only while it is cut by a piece boundary, and
// never beyond the longest valid line, so memory stays bounded whatever the input.
class HexParser {
public:
    explicit HexParser(HexImage& image) : image_(image) {}

    // Returns false once reading can stop: errors enough to refuse the file and more input after
    // them, or a line too long.
    bool Feed(std::string_view chunk) {
        std::size_t i = 0;
        while (i < chunk.size()) {
            if (afterCr_) {
                afterCr_ = false;
                if (chunk[i] == '\n') {
                    ++i;
                    continue;
                }
            }
            if (stopped_) {
                image_.Report.StoppedEarly = true;
                return false;
            }
            std::size_t end = LineEnd(chunk, i);
            const std::string_view piece = chunk.substr(i, end - i);
            if (end == chunk.size()) {  // the line goes on in the next piece
                if (!Hold(piece)) return false;
                return true;
            }
            if (held_.empty()) {
                if (piece.size() > LineLimit()) return TooLong();
                Line(piece);
            } else {
                if (!Hold(piece)) return false;
                Line(held_);
                held_.clear();
            }
            afterCr_ = chunk[end] == '\r';
            i = end + 1;
        }
        // After the last error the next piece decides: anything but the rest of a line end in it
        // means lines went unchecked.
        return !image_.Report.StoppedEarly;
    }

    void Finish() {
        if (!stopped_ && !held_.empty()) Line(held_);
        held_.clear();
        HexLoadReport& r = image_.Report;
        if (!r.Errors.empty()) {
            image_.Records.clear();
            r.Records = 0;
            r.Status = HexLoadStatus::kInvalid;
            return;
        }
        FindOverlaps();
        if (r.OverlappingBytes > 0) WriteEachAddressOnce();
        r.Records = static_cast<uint32_t>(image_.Records.size());
        r.Status = image_.Records.empty() ? HexLoadStatus::kNoRecordsInWindow : HexLoadStatus::kLoaded;
    }

private:
    // The first line may carry a byte-order mark in front of the longest valid line.
    std::size_t LineLimit() const { return kMaxHexLineLength + (lineNo_ == 0 ? kByteOrderMark.size() : 0); }

    bool Hold(std::string_view piece) {
        if (held_.size() + piece.size() > LineLimit()) return TooLong();
        held_.append(piece);
        return true;
    }

    bool TooLong() {
        ++lineNo_;
        // Appended piece by piece: GCC 12 warns falsely about a chain of + here on 32-bit targets.
        std::string reason = "longer than ";
        reason.append(std::to_string(kMaxHexLineLength))
            .append(" characters, more than any HEX line; reading stopped there");
        Error(std::move(reason));
        stopped_ = true;
        image_.Report.StoppedEarly = true;
        held_.clear();
        return false;
    }

    void Error(std::string reason) {
        HexLoadReport& r = image_.Report;
        r.Errors.push_back({lineNo_, std::move(reason)});
        if (r.Errors.size() >= kMaxReportedLineErrors) stopped_ = true;
    }

    void Line(std::string_view line) {
        ++lineNo_;
        if (lineNo_ == 1 && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
        if (line.empty()) return;
        ++image_.Report.Lines;
        if (line[0] != ':') {
            Error(line[0] == ' ' || line[0] == '\t' ? "starts with a blank instead of the start code ':'"
                                                    : "does not start with the start code ':'");
            return;
        }
        // One pass turns the digits into bytes and adds them up; the checks below work on bytes.
        unsigned sum = 0;
        std::size_t n = 0;
        for (std::size_t i = 1; i < line.size(); ++i) {
            const int d = HexDigit(line[i]);
            if (d < 0) {
                Error(ShowChar(line[i]) + " at column " + std::to_string(i + 1) + " is not a hex digit");
                return;
            }
            if (i % 2 == 1) {
                bytes_[n] = static_cast<uint8_t>(d << 4);
            } else {
                bytes_[n] = static_cast<uint8_t>(bytes_[n] | d);
                sum += bytes_[n++];
            }
        }
        if (line.size() < kMinLineLength) {
            Error("too short for a HEX record (" + std::to_string(line.size()) + " characters, at least " +
                  std::to_string(kMinLineLength) + ")");
            return;
        }
        const unsigned count = bytes_[0];
        const std::size_t expected = kMinLineLength + 2 * count;
        if (line.size() != expected) {
            Error(std::to_string(line.size()) + " characters long, but its byte count " + Hex2(count) +
                  " needs " + std::to_string(expected));
            return;
        }
        const unsigned checksum = bytes_[n - 1];
        const unsigned needed = (0x100 - ((sum - checksum) & 0xFF)) & 0xFF;
        if (checksum != needed) {
            Error("checksum is " + Hex2(checksum) + ", the line's bytes need " + Hex2(needed));
            return;
        }
        const unsigned offset = static_cast<unsigned>(bytes_[1] << 8 | bytes_[2]);
        const unsigned type = bytes_[3];
        const uint8_t* data = bytes_.data() + 4;
        if (type > kTypeStartLinear) {
            Error("record type " + Hex2(type) + " is not an Intel HEX record type (00 to 05)");
            return;
        }
        const int required = RequiredByteCount(type);
        if (required >= 0 && count != static_cast<unsigned>(required)) {
            Error(std::string(TypeName(type)) + " needs " + std::to_string(required) + " data bytes, not " +
                  std::to_string(count));
            return;
        }
        if (type == kTypeExtendedLinear) {
            base_ = static_cast<uint64_t>(data[0] << 8 | data[1]) << 16;
        } else if (type == kTypeExtendedSegment) {
            base_ = static_cast<uint64_t>(data[0] << 8 | data[1]) << 4;
        } else if (type == kTypeData) {
            ++image_.Report.DataLines;
            DataLine(data, count, offset);
        }
        // End of file and start addresses: nothing to do; lines after an end-of-file record count.
    }

    void DataLine(const uint8_t* data, unsigned count, unsigned offset) {
        HexLoadReport& r = image_.Report;
        const std::size_t words = count / 4;
        const uint64_t lineAddress = base_ + offset;
        if (count % 4 != 0) {
            r.BytesNotInWholeWords += count % 4;
            if (r.FirstLineWithPartialWord == 0) r.FirstLineWithPartialWord = lineNo_;
            if (InWindow(lineAddress + 4 * words)) {
                r.PartialWordBytesInWindow += count % 4;
                if (r.FirstPartialWordLineInWindow == 0) r.FirstPartialWordLineInWindow = lineNo_;
            }
        }
        // The device stores 16-bit units: a word at an odd address would land one byte lower.
        if (lineAddress % 2 != 0) {
            for (std::size_t w = 0; w < words; ++w) {
                if (!InWindow(lineAddress + 4 * w)) continue;
                char where[16];  // a word of the line is inside the window, so is the line's address
                std::snprintf(where, sizeof where, "0x%05X", static_cast<unsigned>(lineAddress));
                Error(std::string("data at the odd address ")
                          .append(where)
                          .append("; the device stores 16-bit units at even addresses and would write it one "
                                  "byte lower"));
                return;
            }
        }
        // A line longer than one record is cut into records of four words at consecutive
        // addresses. A record that starts below the window is left out whole, which keeps the
        // first line of a usual image (vectors at 0) off the device. Beyond the window's end each
        // word is tested on its own, so nothing past it is written however the lines are cut.
        for (std::size_t first = 0; first < words; first += kMaxWordsPerRecord) {
            const std::size_t n = std::min(kMaxWordsPerRecord, words - first);
            const bool belowWindow = lineAddress + 4 * first < kFirstImageAddress;
            FlashRecord rec{};
            for (std::size_t w = first; w < first + n; ++w) {
                const uint64_t address = lineAddress + 4 * w;
                if (belowWindow || !InWindow(address)) {
                    r.BytesOutsideWindow += 4;
                    if (r.FirstLineOutsideWindow == 0) r.FirstLineOutsideWindow = lineNo_;
                    continue;
                }
                if (rec.WordCount == 0) rec.Address = static_cast<uint32_t>(address);
                const uint8_t* b = data + 4 * w;
                rec.Words[rec.WordCount++] =
                    b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
            }
            if (rec.WordCount == 0) {
                ++r.RecordsOutsideWindow;
                continue;
            }
            if (image_.Records.size() >= kMaxImageRecords) {
                Error("takes the image beyond " + std::to_string(kMaxImageRecords) +
                      " records, far more than the device holds; reading stopped there");
                stopped_ = true;
                return;
            }
            image_.Records.push_back(rec);
            spans_.push_back({rec.Address, rec.Address + 4u * rec.WordCount, lineNo_});
        }
    }

    // Writing repeated data once per repetition costs time and gains nothing: the device keeps
    // the value written last. Each word address is written once, where the file first gives it,
    // with the value the file gives last. Words that overlap by half (addresses 2 apart) both
    // carry the final values, so the order of the writes cannot change the result.
    void WriteEachAddressOnce() {
        std::vector<uint16_t> units(kWindowUnits + 1);
        for (const FlashRecord& rec : image_.Records) {
            for (uint32_t w = 0; w < rec.WordCount; ++w) {
                const uint32_t unit = (rec.Address + 4 * w) / 2;
                units[unit] = static_cast<uint16_t>(rec.Words[w]);
                units[unit + 1] = static_cast<uint16_t>(rec.Words[w] >> 16);
            }
        }
        std::vector<bool> written(kWindowUnits + 1);
        std::vector<FlashRecord> once;
        for (const FlashRecord& rec : image_.Records) {
            FlashRecord part{};
            for (uint32_t w = 0; w < rec.WordCount; ++w) {
                const uint32_t address = rec.Address + 4 * w;
                const uint32_t unit = address / 2;
                if (written[unit]) {
                    if (part.WordCount > 0) once.push_back(part);
                    part = FlashRecord{};
                    continue;
                }
                written[unit] = true;
                if (part.WordCount == 0) part.Address = address;
                part.Words[part.WordCount++] = units[unit] | static_cast<uint32_t>(units[unit + 1]) << 16;
            }
            if (part.WordCount > 0) once.push_back(part);
        }
        image_.Records.swap(once);
    }

    void FindOverlaps() {
        HexLoadReport& r = image_.Report;
        const auto byStart = [](const Span& a, const Span& b) { return a.Start < b.Start; };
        // Images are usually in address order already.
        if (!std::is_sorted(spans_.begin(), spans_.end(), byStart))
            std::stable_sort(spans_.begin(), spans_.end(), byStart);
        uint32_t coveredTo = 0;
        uint64_t coveredBy = 0;
        for (const Span& s : spans_) {
            if (coveredBy != 0 && s.Start < coveredTo) {
                r.OverlappingBytes += std::min(s.End, coveredTo) - s.Start;
                if (r.FirstOverlapLine == 0) {
                    r.FirstOverlapLine = std::max(s.Line, coveredBy);
                    r.FirstOverlappedLine = std::min(s.Line, coveredBy);
                    r.FirstOverlapAddress = s.Start;
                }
            }
            if (s.End > coveredTo) {
                coveredTo = s.End;
                coveredBy = s.Line;
            }
        }
        spans_.clear();
        spans_.shrink_to_fit();
    }

    HexImage& image_;
    std::array<uint8_t, (kMaxHexLineLength + 1) / 2> bytes_{};
    std::string held_;
    std::vector<Span> spans_;
    uint64_t base_ = 0;
    uint64_t lineNo_ = 0;
    bool afterCr_ = false;
    bool stopped_ = false;
};

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Hex5(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%05X", value);
    return buf;
}

}  // namespace

HexImage ParseHexText(std::string_view text) {
    HexImage image;
    HexParser parser(image);
    parser.Feed(text);
    parser.Finish();
    return image;
}

HexImage ParseHexPieces(std::string_view text, std::size_t pieceSize) {
    HexImage image;
    HexParser parser(image);
    pieceSize = std::max<std::size_t>(pieceSize, 1);
    for (std::size_t at = 0; at < text.size(); at += pieceSize)
        if (!parser.Feed(text.substr(at, pieceSize))) break;
    parser.Finish();
    return image;
}

HexImage ReadHexFile(const std::string& path) {
    HexImage image;
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        const int error = errno;
        image.Report.Status = HexLoadStatus::kOpenFailed;
        // Some systems refuse to open a directory at all, with a mere "access denied".
        std::error_code ignored;
        image.Report.OpenError = std::filesystem::is_directory(path, ignored) ? EISDIR
                                 : error != 0                                 ? error
                                                                              : EIO;
        return image;
    }
    HexParser parser(image);
    auto buffer = std::make_unique<char[]>(kReadChunk);
    std::size_t n;
    bool more = true;
    while (more && (n = std::fread(buffer.get(), 1, kReadChunk, file.get())) > 0)
        more = parser.Feed(std::string_view(buffer.get(), n));
    // A directory opens but cannot be read; any read failure refuses the whole file.
    if (more && std::ferror(file.get())) {
        HexImage failed;
        failed.Report.Status = HexLoadStatus::kOpenFailed;
        failed.Report.OpenError = errno != 0 ? errno : EIO;
        return failed;
    }
    parser.Finish();
    return image;
}

std::string DescribeHexLoad(const HexLoadReport& report, std::string_view path) {
    const std::string file(path);
    switch (report.Status) {
        case HexLoadStatus::kLoaded: return {};
        case HexLoadStatus::kOpenFailed:
            return "Cannot read HEX file " + file + ": " + std::strerror(report.OpenError);
        case HexLoadStatus::kInvalid:
            return "HEX file " + file + " is not a valid Intel HEX image (" +
                   Plural(report.Errors.size(), "invalid line", "invalid lines") +
                   (report.StoppedEarly ? ", reading stopped" : "") + "); nothing will be written";
        case HexLoadStatus::kNoRecordsInWindow: break;
    }
    if (report.DataLines == 0) return "HEX file " + file + " contains no data lines";
    if (report.PartialWordBytesInWindow > 0)
        return "HEX file " + file + " has no whole 32-bit word to write: its " +
               Plural(report.PartialWordBytesInWindow, "data byte", "data bytes") +
               " inside the device's address window do not fill one (first at line " +
               std::to_string(report.FirstPartialWordLineInWindow) + ")";
    return "HEX file " + file + " has no data inside the device's address window " +
           Hex5(kFirstImageAddress) + ".." + Hex5(kLastImageAddress);
}

std::vector<std::string> DescribeHexDetails(const HexLoadReport& report, std::string_view path) {
    std::vector<std::string> lines;
    const std::string file(path);
    if (report.Status == HexLoadStatus::kInvalid) {
        for (const HexLineError& e : report.Errors)
            lines.push_back("line " + std::to_string(e.Line) + ": " + e.Reason);
        return lines;
    }
    if (report.Status != HexLoadStatus::kLoaded) return lines;
    if (report.BytesOutsideWindow > 0)
        lines.push_back("Warning: " + file + ": " +
                        Plural(report.BytesOutsideWindow, "data byte", "data bytes") +
                        " outside the device's address window " + Hex5(kFirstImageAddress) + ".." +
                        Hex5(kLastImageAddress) + " will not be written (first at line " +
                        std::to_string(report.FirstLineOutsideWindow) + ")");
    if (report.BytesNotInWholeWords > 0)
        lines.push_back(
            "Warning: " + file + ": " + Plural(report.BytesNotInWholeWords, "data byte", "data bytes") +
            " at the end of lines that do not fill a whole 32-bit word will not be written (first at line " +
            std::to_string(report.FirstLineWithPartialWord) + ")");
    if (report.OverlappingBytes > 0)
        lines.push_back("Warning: " + file + ": " + Plural(report.OverlappingBytes, "byte is", "bytes are") +
                        " given more than once; the later line wins (line " +
                        std::to_string(report.FirstOverlapLine) + " overwrites line " +
                        std::to_string(report.FirstOverlappedLine) + " at " +
                        Hex5(report.FirstOverlapAddress) + "); each address is written once");
    return lines;
}

}  // namespace ketrion
