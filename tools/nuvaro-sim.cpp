// nuvaro-sim: simulated GALDIR gateways with KETRION devices or traffic partners; see nuvaro-sim(1).
#include <atomic>
#include <iostream>

#include "AdapterOptions.h"
#include "SimCommand.h"
#include "platform/ToolConsole.h"

int main(int argc, char** argv) {
    using namespace nuvaro::tools;
    // Arguments are parsed and checked before any gateway is built. Failures end with kExitUsage
    // and a hint.
    const auto parsed = ParseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::cerr << "nuvaro-sim: " << parsed.error << "\nTry 'nuvaro-sim --help'.\n";
        return kExitUsage;
    }
    if (parsed.options->help) {
        std::cout << SimUsage();
        return kExitOk;
    }
    // Static storage, so the pointer the stop handler keeps stays valid while RunSim polls this
    // flag between its checks.
    static std::atomic<bool> stop{false};
    platform::CatchStopRequests(stop);
    return RunSim(*parsed.options, std::cout, stop);
}
