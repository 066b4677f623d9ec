// ketrionflash-cli: flashes a HEX image into a KETRION device from a terminal or a script.
#include <iostream>
#include <memory>

#include "CliPlatform.h"
#include "FlashRun.h"
#include "ParallelRun.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/FentraLink.h"
#include "nuvarosim/FaultList.h"
#include "nuvarosim/FlashRig.h"

namespace {

using namespace ketrion;
using namespace ketrion::cli;

std::atomic<bool> g_interrupted{false};

int Flash(const CliOptions& options, CliConsole& console) {
    if (options.Parallel()) return FlashSeveral(options, console, g_interrupted);
    std::unique_ptr<nuvarosim::FlashRig> rig;
    if (options.simulate) {
        nuvarosim::FlashRigOptions rigOptions;
        std::string error;
        auto faults = nuvarosim::ParseFaultList(options.simulateFaults, error);
        if (!faults) {
            console.Error("--simulate-faults: " + error);
            return kExitUsage;
        }
        rigOptions.device.Faults = *faults;
        rig = std::make_unique<nuvarosim::FlashRig>(rigOptions);
        console.Line(std::string("Simulation: FENTRA adapter ") + nuvarosim::kFlashRigSerial +
                     " and KETRION device on a virtual CAN bus at 250 kbit/s");
    }
    CBootloaderEngine engine;
    if (options.preparePauseMs) engine.SetPrepareDelay(*options.preparePauseMs);
    BootloaderUpdateEngine pumpEngine(engine);
    // Declared after the rig: the adapter is closed before the simulation goes away.
    FentraLink link;

    FlashHooks hooks;
    hooks.interrupted = &g_interrupted;
    if (rig) {
        hooks.checkDevice = [&](const std::vector<FlashRecord>& records) -> std::string {
            std::string problem = rig->Device().CompareWithImage(records);
            if (problem.empty()) console.Line("Simulated device memory equals the image");
            return problem;
        };
    }
    return RunFlash(options, pumpEngine, link, console, hooks);
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreBrokenPipe();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool terminal = StderrIsTerminal();
    CliConsole console(std::cout, std::cerr, terminal, terminal ? TerminalColumns() : 0);
    const ParseResult parsed = ParseCommandLine(args);
    if (!parsed.options) {
        console.Error(parsed.error);
        std::cerr << "Try 'ketrionflash-cli --help'.\n";
        return kExitUsage;
    }
    const CliOptions& options = *parsed.options;
    switch (options.mode) {
        case CliMode::kHelp:
        case CliMode::kVersion:
            std::cout << (options.mode == CliMode::kHelp ? UsageText() : VersionText()) << std::flush;
            return std::cout ? kExitOk : kExitOutput;
        case CliMode::kList: return ListRecords(options.hexPath, std::cout, console);
        case CliMode::kFlash: break;
    }
    InstallInterruptHandlers(g_interrupted);
    try {
        return Flash(options, console);
    } catch (const std::exception& e) {
        console.Error(std::string("internal error: ") + e.what());
        return kExitInternal;
    }
}
