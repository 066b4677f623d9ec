// ketrionflash-cli: flashes a HEX image into a KETRION device from a terminal or a script.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "CliPlatform.h"
#include "FlashRun.h"
#include "ParallelRun.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/FentraLink.h"
#include "ketrion/GaldirLink.h"
#include "ketrion/LornexLink.h"
#include "nuvarosim/FaultList.h"
#include "nuvarosim/FlashRig.h"
#include "nuvarosim/GaldirFlashRig.h"
#include "nuvarosim/LornexFlashRig.h"

namespace {

using namespace ketrion;
using namespace ketrion::cli;

// Parses the command line, prints help, version or a record list without touching any adapter, and
// otherwise flashes with interrupt handlers installed and any escaping exception turned into an
// internal-error exit. A run of several devices goes to FlashSeveral. A single run may first build
// a simulated adapter and device and point its options at them, then opens the adapter link for
// the chosen family and hands it with the engine to RunFlash. The interrupt flag is shared by the
// handlers, the parallel runner and the single run's hooks.
std::atomic<bool> g_interrupted{false};

// The simulated adapter and device of a one-device run, for the chosen family.
struct Simulation {
    std::unique_ptr<nuvarosim::FlashRig> fentra;
    std::unique_ptr<nuvarosim::GaldirFlashRig> galdir;
    std::unique_ptr<nuvarosim::LornexFlashRig> lornex;

    // Only valid after Simulate has filled one of the three rigs; with neither GALDIR nor LORNEX
    // set it assumes the FENTRA rig exists.
    nuvarosim::KetrionBusNode& Device() {
        if (galdir) return galdir->Device();
        if (lornex) return lornex->Device();
        return fentra->Device();
    }
};

// Puts the simulated adapter and device in place and points the run at them.
void Simulate(CliOptions& run, const nuvarosim::KetrionDeviceConfig& device,
              const nuvarosim::GatewayFaults& network, Simulation& sim, CliConsole& console) {
    using nuvaro::tools::Family;
    switch (run.family) {
        case Family::kGaldir: {
            nuvarosim::GaldirFlashRigOptions rigOptions;
            rigOptions.device = device;
            rigOptions.network = network;
            sim.galdir = std::make_unique<nuvarosim::GaldirFlashRig>(rigOptions);
            // Replaces any gateways given on the command line with the simulated gateway's address
            // and the port it got, so LinkFor connects to it through run.gateways.front().
            run.gateways = {{nuvarosim::SimGaldirAdapter::kAddress, sim.galdir->Port()}};
            console.Line("Simulation: GALDIR gateway on 127.0.0.1:" + std::to_string(sim.galdir->Port()) +
                         " and KETRION device on a virtual CAN bus at 250 kbit/s");
            return;
        }
        case Family::kLornex:
            sim.lornex = std::make_unique<nuvarosim::LornexFlashRig>(device);
            console.Line(
                "Simulation: LORNEX adapter on a simulated parallel port and KETRION device on a "
                "virtual CAN bus at 250 kbit/s");
            return;
        // Every family other than GALDIR and LORNEX falls through to the FENTRA rig below.
        default: break;
    }
    nuvarosim::FlashRigOptions rigOptions;
    rigOptions.device = device;
    sim.fentra = std::make_unique<nuvarosim::FlashRig>(rigOptions);
    console.Line(std::string("Simulation: FENTRA adapter ") + nuvarosim::kFlashRigSerial +
                 " and KETRION device on a virtual CAN bus at 250 kbit/s");
}

std::unique_ptr<AdapterLink> LinkFor(const CliOptions& run) {
    using nuvaro::tools::Family;
    switch (run.family) {
        case Family::kGaldir:
            return std::make_unique<GaldirLink>(run.gateways.front().address, run.gateways.front().port);
        case Family::kLornex: return std::make_unique<LornexLink>(run.lornexVariant);
        default: break;
    }
    return std::make_unique<FentraLink>();
}

int Flash(const CliOptions& options, CliConsole& console) {
    if (options.Parallel()) return FlashSeveral(options, console, g_interrupted);
    CliOptions run = options;
    Simulation sim;
    if (options.simulate) {
        std::string error;
        std::string deviceFaults = options.simulateFaults;
        // A simulated gateway takes the network's faults; for the others they are unknown words.
        std::optional<nuvarosim::GatewayFaults> network = nuvarosim::GatewayFaults{};
        if (options.family == nuvaro::tools::Family::kGaldir)
            network = nuvarosim::TakeGatewayFaults(deviceFaults, error);
        // When TakeGatewayFaults failed, network is empty, the device parse is skipped and error
        // already holds its message.
        auto faults = network ? nuvarosim::ParseFaultList(deviceFaults, error) : std::nullopt;
        if (!faults) {
            console.Error("--simulate-faults: " + error);
            return kExitUsage;
        }
        nuvarosim::KetrionDeviceConfig device;
        device.Faults = *faults;
        Simulate(run, device, *network, sim, console);
    }
    CBootloaderEngine engine;
    // The optional is tested, not its value, so an explicit --prepare-pause 0 is still applied.
    if (options.preparePauseMs) engine.SetPrepareDelay(*options.preparePauseMs);
    // Wraps engine, which is declared first so it outlives pumpEngine.
    BootloaderUpdateEngine pumpEngine(engine);
    // Made after the simulation: the adapter is closed before the simulation goes away.
    const std::unique_ptr<AdapterLink> link = LinkFor(run);

    FlashHooks hooks;
    hooks.interrupted = &g_interrupted;
    if (options.simulate) {
        // Captures sim and console by reference; both outlive RunFlash. An empty string means the
        // simulated memory matches the records.
        hooks.checkDevice = [&](const std::vector<FlashRecord>& records) -> std::string {
            std::string problem = sim.Device().CompareWithImage(records);
            if (problem.empty()) console.Line("Simulated device memory equals the image");
            return problem;
        };
    }
    // Passes run rather than options, so a simulated gateway's address and port are the ones used.
    return RunFlash(run, pumpEngine, *link, console, hooks);
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreBrokenPipe();
    // Skips argv[0], the program name.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool terminal = StderrIsTerminal();
    // A width of 0 is passed when standard error is not a terminal.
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
        case CliMode::kVersion: {
            // Flushing makes a failed write show in the stream state before it is tested, e.g.
            // writing into a full device.
            std::cout << (options.mode == CliMode::kHelp ? UsageText() : VersionText()) << std::flush;
            if (std::cout) return kExitOk;
            // When no error number can be recovered, the message falls back to "write failed".
            const int error = OutputWriteError(errno);
            console.Error(std::string("cannot write to standard output (") +
                          (error != 0 ? std::strerror(error) : "write failed") + ")");
            return kExitOutput;
        }
        case CliMode::kList: return ListRecords(options.hexPath, std::cout, console);
        case CliMode::kFlash: break;
    }
    // Installed only for flash runs; help, version and list return before this.
    InstallInterruptHandlers(g_interrupted);
    try {
        return Flash(options, console);
    } catch (const std::exception& e) {
        console.Error(std::string("internal error: ") + e.what());
        return kExitInternal;
    }
}
