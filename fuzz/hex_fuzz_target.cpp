// Fuzz entry for the HEX reader: any text must parse without a fault, and every record must obey
// the rules the engine relies on (one to four words, start address inside the window).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ketrion/HexReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const ketrion::HexImage image = ketrion::ParseHexText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const ketrion::FlashRecord& r : image.Records) {
        if (r.WordCount == 0 || r.WordCount > ketrion::kMaxWordsPerRecord) std::abort();
        if (r.Address < ketrion::kFirstImageAddress || r.Address > ketrion::kLastImageAddress) std::abort();
    }
    if (image.Report.Records != image.Records.size()) std::abort();
    if ((image.Report.Status == ketrion::HexLoadStatus::Loaded) == image.Records.empty()) std::abort();
    return 0;
}
