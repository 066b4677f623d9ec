// Notices a run that stopped moving, for both windows: the engine asks a silent device again
// every 100 ms for ever, so without this the user would only see a bar that no longer moves.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ketrion::gui {

// As long as ketrionflash-cli waits by default (--timeout) before it says the same.
inline constexpr std::chrono::seconds kNoProgressTimeout{30};

class NoProgressWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit NoProgressWatch(Clock::duration timeout = kNoProgressTimeout) : m_timeout(timeout) {}

    // Starts (or restarts) the wait, e.g. when a run starts or its pump (re)starts.
    void Restart(Clock::time_point now);

    // Called on every progress tick of a run whose pump is running. Returns the line to show
    // once the run has made no progress for the time-out, once per stall; otherwise empty. The
    // preparation pause (until pauseUntil) is a wait the device asked for, not a stall.
    std::string Check(Clock::time_point now, int32_t recordIndex, std::size_t total, uint64_t readBackAnswers,
                      Clock::time_point pauseUntil);

private:
    Clock::duration m_timeout;
    Clock::time_point m_lastProgress{};
    int32_t m_lastIndex = -1;
    uint64_t m_answersAtProgress = 0;
    bool m_reported = false;
};

}  // namespace ketrion::gui
