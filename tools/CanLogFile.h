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

// Each record's time after the first record's; a time that goes back counts as no time at all.
std::vector<std::chrono::microseconds> RelativeTimes(const std::vector<LogRecord>& records);

}  // namespace nuvaro::tools
