// CStopWatch: elapsed time from the high-resolution counter (a monotonic nanosecond clock).
// Its readings never go backwards; copies run on independently.
#pragma once

#include <cstdint>

#include "nuvo_base/Export.h"

namespace nuvo_base {

class NUVO_BASE_API CStopWatch {
public:
    CStopWatch();
    CStopWatch(const CStopWatch& other);
    CStopWatch& operator=(const CStopWatch& other);
    virtual ~CStopWatch();

  // A new start reading.
    void Start();
  // Seconds since the start reading.
    double GetDuration_S();
  // Whole milliseconds since the start reading.
    std::uint64_t GetDuration_mS();
  // Whole MICROseconds since the start reading (the name is historical).
    std::uint64_t GetDuration_nS();
  // The counter reading itself in microseconds since the counter's origin.
    std::uint64_t GetTickCount();

private:
  // The counter now, but never below the latest reading this stopwatch used.
    std::uint64_t Reading();

    std::uint64_t start_;
    std::uint64_t frequency_;  // counts per second
    std::uint64_t latest_;     // accessed atomically: a stopwatch may be read from several threads
};

}  // namespace nuvo_base
