// Pure arithmetic of the clocks (no system calls), shared by the timer and the stopwatch and
// tested on its own with readings no test could wait for.
#pragma once

#include <cstdint>

namespace nuvo_base {

// GetTime's milliseconds from a monotonic nanosecond reading. It wraps with its own type
// (after 2^32 ms only where unsigned long has 32 bits), so `GetTime() - start` in unsigned
// long is right across the wrap.
inline unsigned long MillisecondsFromNanoseconds(std::uint64_t nanoseconds) {
    return static_cast<unsigned long>(nanoseconds / 1000000u);
}

// count × unitsPerSecond / frequency, rounded down, without the 64-bit overflow of the plain
// product (a nanosecond counter times 10^6 passes 2^64 after about five hours). A frequency
// of 0 gives 0.
// Whole seconds and the remainder are scaled apart, so only 64-bit arithmetic is needed (32-bit
// targets have no 128-bit integer).
inline std::uint64_t ScaleCount(std::uint64_t count, std::uint64_t frequency, std::uint64_t unitsPerSecond) {
    if (frequency == 0) return 0;
    const std::uint64_t seconds = count / frequency;
    const std::uint64_t rest = count % frequency;  // rest × units / frequency < units
    if (unitsPerSecond == 0 || rest <= UINT64_MAX / unitsPerSecond)
        return seconds * unitsPerSecond + rest * unitsPerSecond / frequency;
  // The product does not fit: multiply bit by bit, keeping quotient and remainder (< frequency).
    std::uint64_t quotient = 0;
    std::uint64_t remainder = 0;
    for (int bit = 63; bit >= 0; --bit) {
        quotient <<= 1;
        if (remainder >= frequency - remainder) {
            remainder -= frequency - remainder;
            quotient += 1;
        } else {
            remainder <<= 1;
        }
        if ((unitsPerSecond >> bit) & 1u) {
            if (remainder >= frequency - rest) {
                remainder -= frequency - rest;
                quotient += 1;
            } else {
                remainder += rest;
            }
        }
    }
    return seconds * unitsPerSecond + quotient;
}

}  // namespace nuvo_base
