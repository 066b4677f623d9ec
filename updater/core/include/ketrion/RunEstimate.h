// The time an update takes, for the estimates the tools show before a run starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ketrion {

// Whole-process time per 32-bit word with the simulated device: the write and read-back frames,
// their 2 ms pauses and the pump's polling. The bus alone would suggest 4 ms, which runs short.
inline constexpr std::chrono::microseconds kMeasuredTimePerWord{4500};

// The preparation pause actually set plus the words at the measured pace.
constexpr std::chrono::microseconds EstimatedRunTime(std::size_t words, std::chrono::milliseconds pause) {
    return pause + kMeasuredTimePerWord * static_cast<int64_t>(words);
}

}  // namespace ketrion
