// Command line of ketrionflash-cli, parsed into options or a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AdapterOptionSet.h"
#include "ketrion/AdapterLink.h"

namespace ketrion::cli {

enum class CliMode { kFlash, kList, kHelp, kVersion };

struct CliOptions {
    CliMode mode = CliMode::kFlash;
    AdapterChoice adapter;                  // device number "0" unless --serial/--device
    bool simulate = false;
    std::optional<uint32_t> preparePauseMs; // simulation only
    std::string simulateFaults;             // simulation only: fault text of the device model
    uint32_t timeoutSeconds = 30;
    std::string hexPath;
    // Several devices at once, one adapter each.
    std::vector<std::string> serials;       // every --serial, in order
    bool allAdapters = false;               // --all: every FENTRA adapter found
    bool deviceGiven = false;               // --device N was given
    uint32_t simulateDevices = 0;           // --simulate N; plain --simulate is one, on the single path
    std::vector<std::string> simulateFaultTexts;  // every --simulate-faults, "F" or "K:F"
    std::optional<std::string> jsonPath;    // --json FILE, "-" for standard output
    // The adapter family (--family, default FENTRA) and what picks the adapter of the others.
    nuvaro::tools::Family family = nuvaro::tools::Family::kFentra;
    uint32_t lornexVariant = 0;                          // --variant
    std::vector<nuvaro::tools::GatewayEndpoint> gateways;  // --galdir, or --address and --port

    // True when the run goes over the several-device path: more than one adapter, every adapter,
    // a counted simulation, or a run record asked for.
    bool Parallel() const {
        return serials.size() > 1 || gateways.size() > 1 || allAdapters || simulateDevices > 0 ||
               jsonPath.has_value();
    }
};

struct ParseResult {
    std::optional<CliOptions> options;
    std::string error;  // set when options is empty
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The --help text.
std::string UsageText();
// The --version line.
std::string VersionText();

}  // namespace ketrion::cli
