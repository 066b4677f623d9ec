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
inline std::uint64_t ScaleCount(std::uint64_t count, std::uint64_t frequency, std::uint64_t unitsPerSecond) {
  if (frequency == 0) return 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(count) * unitsPerSecond / frequency);
}

}  // namespace nuvo_base
