// A ketrionflash-cli run over several adapters at once (or one, when a run record is asked for):
// the image is read and hashed, every device is flashed side by side, a bar per device shows the
// progress, a summary table ends the run and the run record is written as JSON.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CliExitCodes.h"
#include "DeviceBoard.h"
#include "PumpLink.h"

namespace nuvarosim {
class MultiFlashRig;
}

namespace ketrion::cli {

struct ParallelRunOptions {
    std::string hexPath;
    std::vector<AdapterChoice> adapters;  // empty: every FENTRA adapter found
    uint32_t timeoutSeconds = 30;
    std::optional<uint32_t> preparePauseMs;
    std::optional<std::string> jsonPath;  // "-": standard output
    const std::atomic<bool>* interrupted = nullptr;
    // Simulation only: compares a device's memory with the image after a verified run.
    std::function<std::string(std::size_t device)> checkDevice;
};

// jsonOut receives the record when jsonPath is "-".
ExitCode RunParallel(const ParallelRunOptions& options, DeviceBoard& board, std::ostream& jsonOut);

// Reads the file once for its size and SHA-256; false when it cannot be read.
bool HashFile(const std::string& path, uint64_t& size, std::string& sha256);

// Writes the text to the file through a temporary file beside it and a rename, so a reader never
// sees half a record; false with the reason in `error` on failure.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error);

// "--simulate-faults" texts: "F" for every simulated device or "K:F" for device K (from 1).
// Returns the per-device fault texts joined in order, or an error.
std::optional<std::vector<std::string>> FaultsPerDevice(const std::vector<std::string>& texts, std::size_t devices,
                                                        std::string& error);

}  // namespace ketrion::cli
