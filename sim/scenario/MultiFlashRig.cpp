// Wiring of several simulated adapters, buses and devices, and the unplug trigger.
#include "nuvarosim/MultiFlashRig.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "nuvarosim/FaultList.h"
#include "nuvarosim/FlashRig.h"

namespace nuvarosim {
namespace {

// A device takes a write every 4 ms at full speed; a 2 ms look is close enough.
constexpr std::chrono::milliseconds kWatchPeriod{2};

}  // namespace

// The serial counts from 1 with at least three digits: index 0 gives "FTSIM001" and index 41 gives
// "FTSIM042".
std::string StationSerial(std::size_t index) {
    char text[16];
    std::snprintf(text, sizeof text, "FTSIM%03zu", index + 1);
    return text;
}

// unplug=N items are handled here. All other items are joined again with commas and passed to
// ParseFaultList. For "lost=0.1,unplug=40,silent", unplugAfterWrites becomes 40 and the device
// gets "lost=0.1,silent". A later unplug item replaces an earlier one.
std::optional<StationFaults> ParseStationFaults(std::string_view text, std::string& error) {
    StationFaults faults;
    std::string deviceItems;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        constexpr std::string_view kUnplug = "unplug=";
        if (item.substr(0, kUnplug.size()) != kUnplug) {
            if (!deviceItems.empty()) deviceItems += ',';
            deviceItems += item;
            continue;
        }
        const std::string value(item.substr(kUnplug.size()));
        char* end = nullptr;
        const unsigned long writes = std::strtoul(value.c_str(), &end, 10);
        // strtoul accepts a leading minus and wraps the result, so "-1" would become a huge count.
        // The first character is therefore checked on its own.
        if (value.empty() || *end != '\0' || value[0] == '-' || writes > UINT32_MAX) {
            error = "fault 'unplug' needs a number of writes, not '" + value + "'";
            return std::nullopt;
        }
        faults.unplugAfterWrites = static_cast<uint32_t>(writes);
    }
    auto device = ParseFaultList(deviceItems, error);
    if (!device) return std::nullopt;
    faults.device = *device;
    return faults;
}

// An empty serial in the options is replaced by one derived from the station's position.
MultiFlashRig::Station::Station(const StationOptions& options, std::size_t index)
    : serial(options.serial.empty() ? StationSerial(index) : options.serial),
      bus(VirtualCanBus::Clock::kRealTime),
      device(bus, BitTimeNs(kFlashRigKbitPerSecond), options.device),
      unplugAfterWrites(options.unplugAfterWrites) {
    SimFentraConfig config;
    config.serial = serial;
    adapter = std::make_shared<SimFentraAdapter>(config);
    adapter->AttachTo(bus);
}

// unplugged_ is sized up front, so Unplug(i) is valid for every station. Each adapter is plugged
// into the shared backend in station order. The watcher thread starts only if at least one station
// has an unplug threshold.
MultiFlashRig::MultiFlashRig(std::vector<StationOptions> stations)
    : backend_(std::make_shared<SimD2xxBackend>()), installed_(backend_), unplugged_(stations.size(), false) {
    bool watch = false;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        stations_.push_back(std::make_unique<Station>(stations[i], i));
        backend_->Plug(stations_.back()->adapter);
        watch = watch || stations[i].unplugAfterWrites.has_value();
    }
    if (watch) watcher_ = std::thread([this] { WatchWrites(); });
}

// stopping_ is set under the lock so the watcher's wait predicate sees it. The watcher is joined
// before the adapters detach, so it no longer reads the stations.
MultiFlashRig::~MultiFlashRig() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    for (auto& s : stations_) s->adapter->DetachFromBus();
}

// Repeated calls do nothing. The flag is set under mutex_, but the backend's Unplug runs outside
// it. i must be below the station count.
void MultiFlashRig::Unplug(std::size_t i) {
    {
        std::lock_guard lock(mutex_);
        if (unplugged_[i]) return;
        unplugged_[i] = true;
    }
    backend_->Unplug(*stations_[i]->adapter);
}

bool MultiFlashRig::Unplugged(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return unplugged_[i];
}

// Every kWatchPeriod, each station that is still plugged and has a threshold is checked against
// its device's write count. The lock is dropped around Unplug because Unplug locks mutex_ itself.
// With a threshold of 40, the unplug happens at the first look where Writes is 40 or more, which
// may be a few writes past 40.
void MultiFlashRig::WatchWrites() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kWatchPeriod, [this] { return stopping_; })) {
        for (std::size_t i = 0; i < stations_.size(); ++i) {
            const Station& s = *stations_[i];
            if (unplugged_[i] || !s.unplugAfterWrites || s.device.Stats().Writes < *s.unplugAfterWrites)
                continue;
            lock.unlock();
            Unplug(i);
            lock.lock();
        }
    }
}

}  // namespace nuvarosim
