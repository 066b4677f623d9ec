// nuvaro-dump: prints the frames an adapter receives as log lines of the common Linux CAN tools.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AdapterOptions.h"
#include "FrameFilter.h"

namespace nuvaro::tools {

struct DumpOptions {
    bool help = false;
    AdapterOptions adapter;
    std::optional<uint64_t> count;        // stop after this many frames (after the filter)
    std::optional<uint64_t> timeLimitMs;  // stop after this long
    FrameFilter filter;
    std::string simulateSource;           // --simulate: a log the traffic node plays
};

struct DumpParse {
    std::optional<DumpOptions> options;
    std::string error;
};

DumpParse ParseDumpCommandLine(const std::vector<std::string>& args);
std::string DumpUsage();
// Runs until the count or time limit is reached or stop is set. Frames go to out, everything
// else to standard error.
int RunDump(const DumpOptions& options, std::ostream& out, const std::atomic<bool>& stop);

}  // namespace nuvaro::tools
