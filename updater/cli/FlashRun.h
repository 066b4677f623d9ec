// One run of ketrionflash-cli: load the image, open the adapter, drive the update through the
// pump until every word is verified and the reboot command is out, watching for a stall.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "CliConsole.h"
#include "CliExitCodes.h"
#include "CliOptions.h"
#include "PumpEngine.h"
#include "PumpLink.h"

namespace ketrion::cli {

struct FlashHooks {
    // Called after a verified run with the adapter closed; returns an error text or "".
    std::function<std::string()> checkDevice;
    // Polled while the run goes on; true ends it with kExitInterrupted.
    const std::atomic<bool>* interrupted = nullptr;
};

ExitCode RunFlash(const CliOptions& options, PumpEngine& engine, PumpLink& link, CliConsole& console,
                  const FlashHooks& hooks = {});

// Prints the records of the image as the device would receive them, one line each:
// "0x00000400 2 0x11223344 0x55667788". Errors go to the console.
ExitCode ListRecords(const std::string& hexPath, std::ostream& out, CliConsole& console);

}  // namespace ketrion::cli
