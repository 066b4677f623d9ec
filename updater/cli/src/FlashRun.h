// One run of ketrionflash-cli: load and check the image, open the adapter, drive the update
// through the pump until every word is verified and the reboot command is out, watching for a
// stall.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "CliConsole.h"
#include "CliExitCodes.h"
#include "CliOptions.h"
#include "ketrion/UpdateEngine.h"
#include "ketrion/AdapterLink.h"
#include "ketrion/HexReader.h"

namespace ketrion::cli {

struct FlashHooks {
    // Called after a verified run with the adapter closed, with the records that were written;
    // returns an error text or "".
    std::function<std::string(const std::vector<FlashRecord>&)> checkDevice;
    // Polled while the run goes on; true ends it with kExitInterrupted.
    const std::atomic<bool>* interrupted = nullptr;
};

// A driver text that only says the adapter is alive (a GALDIR gateway's status report, once a
// second); a run does not print it.
bool IsHeartbeatText(const char* text);

// Reads and checks the file; errors and warnings go to the console. kExitOk when the image can
// be written, else the exit code that says why.
ExitCode LoadCheckedImage(const std::string& hexPath, CliConsole& console, HexImage& image);

ExitCode RunFlash(const CliOptions& options, UpdateEngine& engine, AdapterLink& link, CliConsole& console,
                  const FlashHooks& hooks = {});

// Prints the records of the image as the device would receive them, one line each:
// "0x00000400 2 0x11223344 0x55667788". Errors go to the console; a failed write to `out` ends
// with kExitOutput.
ExitCode ListRecords(const std::string& hexPath, std::ostream& out, CliConsole& console);

}  // namespace ketrion::cli
