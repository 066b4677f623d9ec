// "1 frame", "2 frames": counts in the tools' messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nuvaro::tools {

inline std::string CountOf(uint64_t n, std::string_view one, std::string_view many) {
    std::string text = std::to_string(n);
    text += ' ';
    text += n == 1 ? one : many;
    return text;
}

}  // namespace nuvaro::tools
