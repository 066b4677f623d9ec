// nuvaro-dump: prints received CAN frames as log lines; see nuvaro-dump(1).
#include <atomic>
#include <iostream>

#include "DumpCommand.h"
#include "platform/ToolConsole.h"

int main(int argc, char** argv) {
    using namespace nuvaro::tools;
    // Bad arguments end with kExitUsage and a hint before anything is opened. --help prints the
    // usage text and ends with kExitOk.
    const auto parsed = ParseDumpCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::cerr << "nuvaro-dump: " << parsed.error << "\nTry 'nuvaro-dump --help'.\n";
        return kExitUsage;
    }
    if (parsed.options->help) {
        std::cout << DumpUsage();
        return kExitOk;
    }
    // Static, so the flag outlives main's locals and the pointer the stop handler keeps stays
    // valid.
    static std::atomic<bool> stop{false};
    platform::CatchStopRequests(stop);
    return RunDump(*parsed.options, std::cout, stop);
}
