// Identifier filters of nuvaro-dump: "ID[:MASK]" items separated by commas. A frame passes when
// any item matches: received identifier & mask == ID & mask. An ID written with 8 hex digits
// matches extended frames, one with 3 or fewer standard frames; the mask defaults to every bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvarolink/CANMsg.h"

namespace nuvaro::tools {

struct FilterItem {
    bool extended = false;
    uint32_t id = 0;
    uint32_t mask = 0;
};

class FrameFilter {
public:
    // Empty list: everything passes.
    static std::optional<FrameFilter> Parse(std::string_view text, std::string& error);
    bool Passes(const CANMsg& frame) const;
    void Add(const FrameFilter& other);
    bool Empty() const { return items_.empty(); }

private:
    std::vector<FilterItem> items_;
};

}  // namespace nuvaro::tools
