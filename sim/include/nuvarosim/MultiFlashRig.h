// Several flash rigs in one process: N simulated FENTRA adapters, each on its own virtual CAN bus
// at 250 kbit/s with its own simulated KETRION device, all served by one D2XX simulator backend
// under distinct serial numbers. Each device has its own faults, and an adapter can be unplugged
// by hand or once its device has taken a given number of writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nuvarosim/KetrionBusNode.h"
#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {

struct StationOptions {
    std::string serial;                       // empty: "FTSIM001", "FTSIM002", ... by position
    KetrionDeviceConfig device;
    std::optional<uint32_t> unplugAfterWrites;  // unplug once the device took this many writes
};

// "FTSIM001" for station 0.
std::string StationSerial(std::size_t index);

// The device faults of ParseFaultList plus "unplug=WRITES". Empty text: no faults.
struct StationFaults {
    KetrionFaults device;
    std::optional<uint32_t> unplugAfterWrites;
};
std::optional<StationFaults> ParseStationFaults(std::string_view text, std::string& error);

class MultiFlashRig {
public:
    explicit MultiFlashRig(std::vector<StationOptions> stations);
    // The driver must have closed every adapter by now.
    ~MultiFlashRig();
    MultiFlashRig(const MultiFlashRig&) = delete;
    MultiFlashRig& operator=(const MultiFlashRig&) = delete;

    std::size_t Size() const { return stations_.size(); }
    const std::string& Serial(std::size_t i) const { return stations_[i]->serial; }
    KetrionBusNode& Device(std::size_t i) { return stations_[i]->device; }
    SimFentraAdapter& Adapter(std::size_t i) { return *stations_[i]->adapter; }
    VirtualCanBus& Bus(std::size_t i) { return stations_[i]->bus; }
    SimD2xxBackend& Backend() { return *backend_; }

    void Unplug(std::size_t i);
    bool Unplugged(std::size_t i) const;

private:
    struct Station {
        Station(const StationOptions& options, std::size_t index);
        std::string serial;
        VirtualCanBus bus;
        KetrionBusNode device;
        std::shared_ptr<SimFentraAdapter> adapter;
        std::optional<uint32_t> unplugAfterWrites;
    };
    void WatchWrites();

    std::vector<std::unique_ptr<Station>> stations_;
    std::shared_ptr<SimD2xxBackend> backend_;
    ScopedD2xxBackend installed_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<bool> unplugged_;
    std::thread watcher_;  // only when some station unplugs by itself
};

}  // namespace nuvarosim
