// The window's simulation switch. Its command line is fixed, so simulation is asked for through
// the environment: KETRIONFLASH_SIMULATE=1, optionally KETRIONFLASH_PREPARE_PAUSE_MS and
// KETRIONFLASH_SIMULATE_FAULTS (same fault text as the CLI's --simulate-faults).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ketrion::gui {

inline constexpr const char* kEnvSimulate = "KETRIONFLASH_SIMULATE";
inline constexpr const char* kEnvPreparePause = "KETRIONFLASH_PREPARE_PAUSE_MS";
inline constexpr const char* kEnvSimulateFaults = "KETRIONFLASH_SIMULATE_FAULTS";

struct WindowSimulation {
    bool enabled = false;
    std::optional<uint32_t> preparePauseMs;
    std::string faults;
    std::string error;  // a setting that makes no sense; the window then does not start
};

// Arguments are the variables' values, null when unset.
WindowSimulation SimulationFromEnvironment(const char* simulate, const char* preparePause,
                                           const char* faults);

}  // namespace ketrion::gui
