// Reading a whole log of nuvaro-dump (or of the common Linux CAN tools) with its timing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "CanLogLine.h"

namespace nuvaro::tools {

enum class LogReadError { kNone, kUnreadable, kBadLine };

struct LogFile {
    std::vector<LogRecord> records;
    LogReadError status = LogReadError::kNone;
    std::string error;  // "FILE:LINE: reason" or why the file could not be read
};

// Blank lines are skipped; any other line must be a log line.
LogFile ReadLogFile(const std::string& path);

// The frames of a log to play, each at its time after the log's first record (all at 0 without
// timing). Error frames cannot go onto a bus: they are left out and counted, except, with
// busOffs, those of the bus-off class, which stay as their error frame with busOff set (a
// simulated adapter can go bus-off).
struct Replay {
    std::vector<CANMsg> frames;
    std::vector<std::chrono::microseconds> at;
    std::vector<bool> busOff;  // per frame
    std::size_t skippedErrorFrames = 0;
};
Replay ReplayOf(const std::vector<LogRecord>& records, bool keepTiming, bool busOffs = false);
// The tools' note on the error frames left out of LOG; empty when there were none.
std::string SkippedNote(const Replay& replay, const std::string& path);

// Each record's time after the first record's; a time that goes back counts as no time at all.
std::vector<std::chrono::microseconds> RelativeTimes(const std::vector<LogRecord>& records);

}  // namespace nuvaro::tools
