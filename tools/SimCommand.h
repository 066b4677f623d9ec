// nuvaro-sim: simulated GALDIR gateways on real TCP ports of 127.0.0.1, each with its own virtual
// CAN bus and a partner on it (a KETRION device or a traffic partner), as a process of their own
// until stopped, with network faults on request.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace nuvaro::tools {

enum class SimPartner { kKetrion, kTraffic };

struct SimOptions {
    bool help = false;
    uint32_t gateways = 1;
    SimPartner partner = SimPartner::kKetrion;
    uint16_t firstPort = 0;                  // 0: free ports chosen by the system
    std::vector<std::string> faultTexts;     // every --faults, "F" or "K:F"
    std::optional<uint64_t> timeLimitMs;     // stop by itself after this long
    std::string portsFile;                   // also write "ADDRESS:PORT" lines here when ready
    std::string stopFile;                    // stop once this file exists
};

struct SimParse {
    std::optional<SimOptions> options;
    std::string error;
};

SimParse ParseSimCommandLine(const std::vector<std::string>& args);
std::string SimUsage();
// Runs the gateways until stop is set, the time limit passes or the stop file appears. One line
// per gateway goes to out when all listen; everything else to standard error.
int RunSim(const SimOptions& options, std::ostream& out, const std::atomic<bool>& stop);

}  // namespace nuvaro::tools
