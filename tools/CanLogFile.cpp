// Log files: read line by line, every fault reported with its line number.
#include "CanLogFile.h"

#include <fstream>

#include "CountText.h"

namespace nuvaro::tools {

// Line numbers start at 1 and count blank lines too, so a reported number points at the file's
// real line. On any bad line the records read so far are cleared, so a caller gets either every
// record or none.
LogFile ReadLogFile(const std::string& path) {
    LogFile out;
    std::ifstream in(path);
    if (!in) {
        out.status = LogReadError::kUnreadable;
        out.error = "cannot read '" + path + "'";
        return out;
    }
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        // A line of only spaces, tabs or a lone '\r' (a blank line of a CRLF file) is skipped, but
        // it still advances the line number.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string why;
        auto record = ParseLogLine(line, why);
        if (!record) {
            out.status = LogReadError::kBadLine;
            out.error = path + ":" + std::to_string(number) + ": " + why;
            out.records.clear();
            return out;
        }
        out.records.push_back(std::move(*record));
    }
    // Running out of lines sets eof and fail, which is the normal end. Only badbit marks a failed
    // read, and it also discards every record read before it.
    if (in.bad()) {
        out.status = LogReadError::kUnreadable;
        out.error = "error while reading '" + path + "'";
        out.records.clear();
    }
    return out;
}

// Each time is the record's stamp minus the first record's stamp.
std::vector<std::chrono::microseconds> RelativeTimes(const std::vector<LogRecord>& records) {
    std::vector<std::chrono::microseconds> out;
    if (records.empty()) return out;
    const auto at = [](const LogRecord& r) {
        return std::chrono::seconds(r.seconds) + std::chrono::microseconds(r.microseconds);
    };
    const auto first = at(records.front());
    std::chrono::microseconds last{0};
    for (const auto& r : records) {
        const auto t = at(r) - first;
        // Keeping the running maximum stops the times from going back. For stamps 10.000000,
        // 10.500000 and 10.200000 this gives 0, 500000 and 500000 µs. A stamp before the first
        // record's stays at 0.
        last = t > last ? std::chrono::duration_cast<std::chrono::microseconds>(t) : last;
        out.push_back(last);
    }
    return out;
}

Replay ReplayOf(const std::vector<LogRecord>& records, bool keepTiming, bool busOffs) {
    Replay out;
    const auto times = RelativeTimes(records);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const LogRecord& r = records[i];
        // times has one entry per record, so times[i] still lines up with records[i] after some
        // records are skipped here.
        const bool busOff = r.errorFrame && busOffs && (r.frame.Id29 & kErrorClassBusOff) != 0;
        if (r.errorFrame && !busOff) {
            ++out.skippedErrorFrames;
            continue;
        }
        out.frames.push_back(r.frame);
        out.at.push_back(keepTiming ? times[i] : std::chrono::microseconds{0});
        out.busOff.push_back(busOff);
    }
    return out;
}

std::string SkippedNote(const Replay& replay, const std::string& path) {
    if (replay.skippedErrorFrames == 0) return {};
    return "skipped " + CountOf(replay.skippedErrorFrames, "error frame", "error frames") + " of '" + path +
           "': error frames cannot be sent";
}

}  // namespace nuvaro::tools
