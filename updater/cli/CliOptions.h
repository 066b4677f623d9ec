// Command line of ketrionflash-cli, parsed into options or a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PumpLink.h"

namespace ketrion::cli {

enum class CliMode { Flash, List, Help, Version };

struct CliOptions {
    CliMode mode = CliMode::Flash;
    AdapterChoice adapter;                  // device number "0" unless --serial/--device
    bool simulate = false;
    std::optional<uint32_t> preparePauseMs; // simulation only
    std::string simulateFaults;             // simulation only: fault text of the device model
    uint32_t timeoutSeconds = 30;
    std::string hexPath;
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
