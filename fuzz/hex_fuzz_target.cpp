// Fuzz entry for the HEX reader: any text must parse without a fault; a refused file gives no
// records and names its bad lines; every record obeys the rules the engine relies on (one to
// four words, each inside the window, at an even address); and text cut into pieces, as a file
// is read, gives exactly the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ketrion/HexReader.h"

namespace {

bool SameImage(const ketrion::HexImage& a, const ketrion::HexImage& b) {
    if (a.Report.Status != b.Report.Status || a.Records.size() != b.Records.size() ||
        a.Report.Errors.size() != b.Report.Errors.size() || a.Report.StoppedEarly != b.Report.StoppedEarly ||
        a.Report.OverlappingBytes != b.Report.OverlappingBytes ||
        a.Report.BytesOutsideWindow != b.Report.BytesOutsideWindow)
        return false;
    for (std::size_t i = 0; i < a.Report.Errors.size(); ++i)
        if (a.Report.Errors[i].Line != b.Report.Errors[i].Line ||
            a.Report.Errors[i].Reason != b.Report.Errors[i].Reason)
            return false;
    for (std::size_t i = 0; i < a.Records.size(); ++i) {
        const ketrion::FlashRecord& x = a.Records[i];
        const ketrion::FlashRecord& y = b.Records[i];
        if (x.Address != y.Address || x.WordCount != y.WordCount) return false;
        for (std::size_t w = 0; w < x.WordCount; ++w)
            if (x.Words[w] != y.Words[w]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ketrion::HexImage image = ketrion::ParseHexText(text);
    const ketrion::HexLoadReport& report = image.Report;
    for (const ketrion::FlashRecord& r : image.Records) {
        if (r.WordCount == 0 || r.WordCount > ketrion::kMaxWordsPerRecord) std::abort();
        if (r.Address < ketrion::kFirstImageAddress || r.Address % 2 != 0) std::abort();
        if (r.Address + 4 * (r.WordCount - 1) > ketrion::kLastImageAddress) std::abort();
    }
    if (report.Records != image.Records.size()) std::abort();
    if ((report.Status == ketrion::HexLoadStatus::kLoaded) == image.Records.empty()) std::abort();
    // Refused: no records at all, and the reasons name lines in file order.
    if ((report.Status == ketrion::HexLoadStatus::kInvalid) != !report.Errors.empty()) std::abort();
    if (report.Errors.size() > ketrion::kMaxReportedLineErrors) std::abort();
    uint64_t lastLine = 0;
    for (const ketrion::HexLineError& e : report.Errors) {
        if (e.Line == 0 || e.Line < lastLine || e.Reason.empty()) std::abort();
        lastLine = e.Line;
    }
    // A valid file holds only lines that start with the start code.
    if (report.Status == ketrion::HexLoadStatus::kLoaded) {
        // A byte-order mark may stand in front of the first line.
        for (std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; at < text.size();) {
            const std::size_t end = text.find_first_of("\r\n", at);
            const std::string_view line =
                text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            if (!line.empty() && line[0] != ':') std::abort();
            if (end == std::string_view::npos) break;
            at = end + 1;
        }
    }
    const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 61;
    if (!SameImage(image, ketrion::ParseHexPieces(text, piece))) std::abort();
    return 0;
}
