// nuvaro-send: sends frames given as ID#DATA / ID#R texts, or a whole log with its timing.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AdapterOptions.h"
#include "nuvarolink/CANMsg.h"

namespace nuvaro::tools {

struct SendOptions {
    bool help = false;
    AdapterOptions adapter;
    std::vector<CANMsg> frames;  // from the command line
    std::string logFile;         // or from a log
    uint32_t gapMs = 0;          // between frames of the command line
    bool keepTiming = true;      // a log's frames at their recorded distances
};

struct SendParse {
    std::optional<SendOptions> options;
    std::string error;
};

SendParse ParseSendCommandLine(const std::vector<std::string>& args);
std::string SendUsage();
// With --simulate, what the bus's traffic node heard is written to out as log lines.
int RunSend(const SendOptions& options, std::ostream& out, const std::atomic<bool>& stop);

}  // namespace nuvaro::tools
