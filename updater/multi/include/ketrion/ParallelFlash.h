// Flashes one image into several KETRION devices at once, each behind its own FENTRA adapter:
// one engine, one pump and one adapter per device, side by side. A device that fails or whose
// adapter is unplugged ends on its own; the others go on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ketrion/FentraAdapterList.h"
#include "ketrion/AdapterLink.h"
#include "ketrion/FentraLink.h"
#include "ketrion/RunRecord.h"
#include "ketrion/FlashRecord.h"

namespace ketrion {

// What the display needs of one device, sampled while the run goes on.
struct DeviceProgress {
    std::string serial;
    std::size_t recordsDone = 0;
    std::size_t recordsTotal = 0;
    uint64_t wordsVerified = 0;
    uint64_t wordsTotal = 0;
    bool preparing = false;   // inside the device's long preparation pause
    bool finished = false;
    DeviceResult result = DeviceResult::kVerified;  // meaningful once finished
};

struct ParallelFlashOptions {
    std::vector<AdapterChoice> adapters;
    // A device that makes no progress this long (the preparation pause not counted) has failed.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // After this long without progress the adapter's presence is checked, and again as often.
    std::chrono::milliseconds presenceCheck{std::chrono::milliseconds(500)};
    std::chrono::milliseconds pollPeriod{std::chrono::milliseconds(50)};
    std::optional<uint32_t> preparePauseMs;  // tests and simulations shorten the pause
    // Every adapter is opened before any device starts (an open takes a few hundred
    // milliseconds). False starts each device right after its own open, for the benchmark that
    // shows what that costs the devices already running.
    bool openAllFirst = true;
    // Adapters opened (and closed) at the same time, each on a thread of its own; 1 opens them
    // one after another.
    std::size_t openCloseThreads = 16;
    // Driver texts of one device; called on the driver's threads.
    std::function<void(std::size_t device, int code, const char* text)> driverText;
    // Called on the calling thread once per poll with every device's progress.
    std::function<void(const std::vector<DeviceProgress>&)> progress;
    // Polled; true stops every device still running.
    const std::atomic<bool>* interrupted = nullptr;
    // After a verified run, with the adapters closed: "" or what differs (simulation only).
    std::function<std::string(std::size_t device)> checkDevice;
    // How the failure texts and the record name the adapters.
    std::string family = "FENTRA";
    std::string adapterWord = "FENTRA adapter";
    // The adapter behind each device; defaults to a shared FENTRA link.
    std::function<std::unique_ptr<AdapterLink>(std::size_t device)> makeLink;
    // Defaults to asking the USB layer.
    std::function<AdapterPresence(const std::string& serial)> probe;
};

struct ParallelFlashResult {
    std::vector<DeviceRun> devices;
    DeviceResult worst = DeviceResult::kVerified;
    // Per device, the counts of the driver's close report (FENTRA adapters that were opened).
    std::vector<std::optional<RequestCounts>> closeCounts;
    std::chrono::milliseconds openTime{0};   // opening every adapter
    std::chrono::milliseconds closeTime{0};  // closing every adapter
};

// Runs until every device has finished. The image must hold at least one record.
ParallelFlashResult RunParallelFlash(const std::vector<FlashRecord>& image,
                                     const ParallelFlashOptions& options);

// Serial text of a choice for records and summaries: the serial, or "device N".
std::string AdapterLabel(const AdapterChoice& choice);

}  // namespace ketrion
