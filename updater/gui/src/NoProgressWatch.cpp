// The "device does not answer" line of the update windows, worded as ketrionflash-cli words it.
#include "NoProgressWatch.h"

#include <algorithm>

namespace ketrion::gui {
namespace {

std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void NoProgressWatch::Restart(Clock::time_point now) {
    m_lastProgress = now;
    m_lastIndex = -1;
    m_reported = false;
}

std::string NoProgressWatch::Check(Clock::time_point now, int32_t recordIndex, std::size_t total,
                                   uint64_t readBackAnswers, Clock::time_point pauseUntil) {
    if (recordIndex != m_lastIndex) {
        // The first look after a restart only takes the starting point.
        if (m_lastIndex >= 0) m_lastProgress = now;
        m_lastIndex = recordIndex;
        m_answersAtProgress = readBackAnswers;
        m_reported = false;
    }
    if (m_reported || now <= std::max(m_lastProgress, pauseUntil) + m_timeout) return {};
    m_reported = true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_timeout).count();
    const std::string where = "No progress for " + std::to_string(seconds) + " s after " +
                              std::to_string(recordIndex) + " of " + Count(total, "record", "records");
    // Answers since the last progress: the device is there, but keeps reading back another word.
    if (const uint64_t answers = readBackAnswers - m_answersAtProgress; answers > 0)
        return where + ": the device answers (" + Count(answers, "read-back", "read-backs") +
               "), but never with the word written; is the image meant for this device, is its flash "
               "write-protected? Still asking every 100 ms";
    return where +
           ": the device does not answer (is it powered, on the bus, at 250 kbit/s?); still asking every 100 "
           "ms";
}

}  // namespace ketrion::gui
