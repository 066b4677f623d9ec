// A ketrionflash-cli run over several adapters at once (or one, when a run record is asked for):
// the image is read and hashed, every device is flashed side by side, a bar per device shows the
// progress, a summary table ends the run and the run record is written as JSON.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliExitCodes.h"
#include "DeviceBoard.h"
#include "RecordTarget.h"
#include "ketrion/AdapterLink.h"
#include "ketrion/FentraLink.h"
#include "ketrion/FlashRecord.h"

namespace ketrion::cli {

struct CliOptions;
class CliConsole;

struct ParallelRunOptions {
    std::string hexPath;
    std::vector<AdapterChoice> adapters;  // empty: every FENTRA adapter found
    // The family, as the record names it, and its adapters as the texts name them.
    std::string family = "FENTRA";
    std::string adapterWord = "FENTRA adapter";
    // The adapter behind each device; null: a shared FENTRA link, whose adapter is looked for on
    // the USB when its device falls silent.
    std::function<std::unique_ptr<AdapterLink>(std::size_t device)> makeLink;
    uint32_t timeoutSeconds = 30;
    std::optional<uint32_t> preparePauseMs;
    std::optional<std::string> jsonPath;  // "-": standard output
    // The file of jsonPath, prepared by the caller; prepared by the run itself when null.
    RecordTarget* recordTarget = nullptr;
    const std::atomic<bool>* interrupted = nullptr;
    // Simulation only: compares the memory of the device behind an adapter with the records
    // written, after a verified run; "" when equal.
    std::function<std::string(const AdapterChoice& adapter, const std::vector<FlashRecord>& records)>
        checkDevice;
};

// The console reports the image checks, the board the run. When the record goes to standard
// output its text is left in `jsonForStdout` for the caller to write.
ExitCode RunParallel(const ParallelRunOptions& options, CliConsole& console, DeviceBoard& board,
                     std::string& jsonForStdout);

// The whole several-device run of ketrionflash-cli, simulation included.
ExitCode FlashSeveral(const CliOptions& options, CliConsole& console, const std::atomic<bool>& interrupted);

// The driver's close report of one adapter with its serial number and the meaning of each count.
std::string CloseReportLine(const std::string& serial, const RequestCounts& counts);

// Reads the file once for its size and SHA-256; false when it cannot be read.
bool HashFile(const std::string& path, uint64_t& size, std::string& sha256);

// The record's file made ready (see RecordTarget); a pipe still without reader is announced on
// the console before it is waited for.
std::unique_ptr<RecordTarget> PrepareRecordTarget(const std::string& path, CliConsole& console,
                                                  std::string& error);

// "--simulate-faults" texts: "F" for every simulated device or "K:F" for device K (from 1).
// Returns the per-device fault texts joined in order, or an error.
std::optional<std::vector<std::string>> FaultsPerDevice(const std::vector<std::string>& texts,
                                                        std::size_t devices, std::string& error);

}  // namespace ketrion::cli
