// nuvaro-send: sends CAN frames or a whole log; see nuvaro-send(1).
#include <atomic>
#include <iostream>

#include "DumpCommand.h"
#include "SendCommand.h"
#include "platform/ToolConsole.h"

int main(int argc, char** argv) {
    using namespace nuvaro::tools;
    // Parses everything first. Bad arguments end with kExitUsage and a hint, and --help prints the
    // usage text.
    const auto parsed = ParseSendCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::cerr << "nuvaro-send: " << parsed.error << "\nTry 'nuvaro-send --help'.\n";
        return kExitUsage;
    }
    if (parsed.options->help) {
        std::cout << SendUsage();
        return kExitOk;
    }
    // Static, so the stop handler's stored pointer stays valid for the whole run. RunSend then
    // polls this flag.
    static std::atomic<bool> stop{false};
    platform::CatchStopRequests(stop);
    return RunSend(*parsed.options, std::cout, stop);
}
