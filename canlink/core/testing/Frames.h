// Frames for the driver tests, filled in field by field as a driver's caller does, and taking
// frames out of a driver until enough have arrived.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "nuvarolink/CANMsg.h"

namespace nuvarolink::test_support {

inline CANMsg Standard(uint16_t id, std::vector<uint8_t> data, bool rtr = false) {
    CANMsg m{};
    m.Id11 = id;
    m.Id29 = id;
    m.DLC = static_cast<uint8_t>(data.size());
    m.RTR = rtr ? 1 : 0;
    for (size_t i = 0; i < data.size() && i < 8; ++i) m.Data[i] = data[i];
    return m;
}

inline CANMsg Extended(uint32_t id29, std::vector<uint8_t> data, bool rtr = false) {
    CANMsg m = Standard(0, std::move(data), rtr);
    m.Extended = 1;
    m.Id29 = id29;
    m.Id11 = static_cast<uint16_t>(id29 >> 18);
    m.Id18 = id29 & 0x3FFFF;
    return m;
}

// Takes frames through a driver's get call, waiting with its wait call while there are none,
// until n arrived or the limit passed.
inline std::vector<CANMsg> ReceiveFrames(size_t n, std::chrono::milliseconds limit, bool (*get)(CANMsg*),
                                         bool (*wait)(uint32_t)) {
    std::vector<CANMsg> got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        CANMsg m{};
        if (get(&m))
            got.push_back(m);
        else
            wait(20);
    }
    return got;
}

}  // namespace nuvarolink::test_support
