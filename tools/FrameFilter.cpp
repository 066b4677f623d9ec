// Parsing and matching of identifier filters.
#include "FrameFilter.h"

#include "core/CanIdentifier.h"

namespace nuvaro::tools {
namespace {

// An ID is checked against, and a mask clipped to, 0x7FF for standard frames or 0x1FFFFFFF for
// extended ones.
constexpr uint32_t kStandardBits = nuvarolink::kId11Mask;
constexpr uint32_t kExtendedBits = nuvarolink::kId29Mask;

// Parses 1 to maxDigits hex digits in either case. Eight digits at most still fit in uint32_t.
std::optional<uint32_t> Hex(std::string_view s, std::size_t maxDigits) {
    if (s.empty() || s.size() > maxDigits) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

}  // namespace

std::optional<FrameFilter> FrameFilter::Parse(std::string_view text, std::string& error) {
    FrameFilter f;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // A trailing comma ends the loop after the last item. An empty item, such as a leading
        // comma, fails because its ID is empty.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const std::size_t colon = item.find(':');
        const std::string_view idText = item.substr(0, colon);
        FilterItem it;
        // The digit count alone picks the frame kind: 8 digits means extended, and up to 3 means
        // standard. Four to seven digits fail the 3-digit parse, and "00000123" matches extended
        // frames.
        it.extended = idText.size() == 8;
        const uint32_t bits = it.extended ? kExtendedBits : kStandardBits;
        const auto id = Hex(idText, it.extended ? 8 : 3);
        const auto mask =
            colon == std::string_view::npos ? std::optional<uint32_t>(bits) : Hex(item.substr(colon + 1), 8);
        // An ID above its kind's range, such as "800" or "20000000", is refused. A mask is only
        // clipped.
        if (!id || !mask || *id > bits) {
            error = "filter '" + std::string(item) +
                    "' must be ID[:MASK] in hex, ID with up to 3 digits (standard, at most 7FF) "
                    "or 8 digits (extended, at most 1FFFFFFF)";
            return std::nullopt;
        }
        it.id = *id;
        // "123:7F0" keeps mask 0x7F0, and a frame with ID 0x12A passes because 0x12A & 0x7F0 =
        // 0x120 = 0x123 & 0x7F0.
        it.mask = *mask & bits;
        f.items_.push_back(it);
    }
    return f;
}

bool FrameFilter::Passes(const CANMsg& m) const {
    if (items_.empty()) return true;
    const bool extended = m.Extended != 0;
    // Extended frames are matched on their joined 29-bit identifier, and standard frames on Id11
    // alone. Items of the other kind never match.
    const uint32_t id = extended ? nuvarolink::JoinId29(m.Id11, m.Id18) : m.Id11;
    for (const auto& it : items_) {
        if (it.extended == extended && (id & it.mask) == (it.id & it.mask)) return true;
    }
    return false;
}

void FrameFilter::Add(const FrameFilter& other) {
    // Appends the other filter's items, which widens the set of passing frames.
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
}

}  // namespace nuvaro::tools
