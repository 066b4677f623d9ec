// The several-device run through GALDIR gateways or a LORNEX adapter: which adapters, the link
// behind each device, and for --simulate the simulated gateways (each with its own bus and
// device) or the simulated LORNEX adapter.
#pragma once

#include <memory>
#include <vector>

#include "CliExitCodes.h"
#include "ParallelRun.h"
#include "nuvarosim/GaldirFlashRig.h"
#include "nuvarosim/LornexFlashRig.h"

namespace ketrion::cli {

struct CliOptions;
class CliConsole;

// The simulations of a run; they go after the run's links are closed.
struct FamilyStations {
    std::vector<std::unique_ptr<nuvarosim::GaldirFlashRig>> gateways;
    std::unique_ptr<nuvarosim::LornexFlashRig> lornex;
};

// Fills the family, adapters, links and device check of run. A bad --simulate-faults text ends
// with kExitUsage, said on out.
ExitCode SetUpFamilyStations(const CliOptions& options, CliConsole& out, ParallelRunOptions& run,
                             FamilyStations& stations);

}  // namespace ketrion::cli
