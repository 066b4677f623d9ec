// The D2XX simulator backend: enumeration, opening and the USB-level faults of simulated
// FTDI devices. The bytes themselves are the device model's business.
#include "nuvarosim/SimD2xxBackend.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace nuvarosim {

using namespace nuvaro::d2xx;

namespace {
constexpr uint32_t kFtDevice232R = 5;
constexpr uint32_t kFtdiVidPid = 0x04036001;
}  // namespace

// Per-device state guarded by the backend's mutex_; a slot is made on first Plug and kept after
// Unplug, so replugging the same device object reuses it.
struct SimD2xxBackend::Slot {
    std::shared_ptr<SimFtdiDevice> device;
    bool plugged = true;
    uint64_t generation = 0;     // bumped by unplug and port cycle: older handles are dead
    // Until this time the device is left out of enumeration and opening, as a device
    // re-enumerating after CyclePort.
    Clock::time_point absentUntil{};
    // Set by CyclePort; the device's PowerUp runs once, on its first enumeration after
    // absentUntil, not at the cycle itself.
    bool powerUpPending = false;
    // One open handle per device; cleared by Close, CyclePort and Unplug.
    bool open = false;
    // Injected read and write failures still to deliver, and a cap on bytes per Write where 0
    // means no cap.
    uint32_t failReads = 0, failWrites = 0, writeLimit = 0;
};

// Holds the backend shared, so its slot outlives the handle, and keeps the generation it was
// opened at, so it stops working once the slot's generation moves on.
class SimD2xxPort final : public D2xxPort {
public:
    SimD2xxPort(std::shared_ptr<SimD2xxBackend> backend, SimD2xxBackend::Slot* slot)
        : backend_(std::move(backend)), slot_(slot), generation_(slot->generation), device_(slot->device) {}
    // Closing on destruction frees the device's single open slot; if Close was already called this
    // returns FT_INVALID_HANDLE, which is ignored.
    ~SimD2xxPort() override { Close(); }

    FT_STATUS SetResetPipeRetryCount(uint32_t) override { return Alive(); }
    FT_STATUS Purge(uint32_t mask) override {
        if (const FT_STATUS s = Alive(); s != FT_OK) return s;
        if (mask & FT_PURGE_RX) device_->PurgeToHost();
        if (mask & FT_PURGE_TX) device_->PurgeFromHost();
        return FT_OK;
    }
    FT_STATUS ResetDevice() override { return Alive(); }
    FT_STATUS SetLatencyTimer(uint8_t) override { return Alive(); }
    FT_STATUS SetTimeouts(uint32_t, uint32_t) override { return Alive(); }
    FT_STATUS SetUSBParameters(uint32_t, uint32_t) override { return Alive(); }
    FT_STATUS SetEventNotification(uint32_t mask, RxNotify notify) override {
        if (const FT_STATUS s = Alive(); s != FT_OK) return s;
        // Only the RXCHAR bit installs the notify; any other mask clears it.
        device_->SetHostNotify((mask & FT_EVENT_RXCHAR) ? std::move(notify) : RxNotify{});
        return FT_OK;
    }
    FT_STATUS GetStatus(uint32_t* rx, uint32_t* tx, uint32_t* ev) override {
        if (const FT_STATUS s = Alive(); s != FT_OK) return s;
        // While stopped by StopInTask the host sees nothing pending and reads get nothing, though
        // the data stays queued in the device.
        if (rx) *rx = stopped_ ? 0 : static_cast<uint32_t>(device_->HostPending());
        if (tx) *tx = 0;
        if (ev) *ev = 0;
        return FT_OK;
    }
    FT_STATUS GetQueueStatus(uint32_t* rx) override { return GetStatus(rx, nullptr, nullptr); }
    FT_STATUS Read(void* buffer, uint32_t count, uint32_t* bytesRead) override {
        if (bytesRead) *bytesRead = 0;
        // An injected read failure is used up before the parameters are checked, so a call with
        // bad parameters still consumes one.
        if (const FT_STATUS s = Alive(&SimD2xxBackend::Slot::failReads); s != FT_OK) return s;
        if (!buffer || !bytesRead) return FT_INVALID_PARAMETER;
        if (!stopped_)
            *bytesRead = static_cast<uint32_t>(device_->HostRead(static_cast<uint8_t*>(buffer), count));
        return FT_OK;
    }
    FT_STATUS Write(const void* buffer, uint32_t length, uint32_t* written) override {
        if (written) *written = 0;
        if (const FT_STATUS s = Alive(&SimD2xxBackend::Slot::failWrites); s != FT_OK) return s;
        if (!buffer || !written) return FT_INVALID_PARAMETER;
        uint32_t n = length;
        {
            std::lock_guard lock(backend_->mutex_);
            // With a limit of 8 and length 20, 8 bytes go and written reports 8, a short write.
            // The device write itself runs outside the backend lock.
            if (slot_->writeLimit) n = std::min(n, slot_->writeLimit);
        }
        device_->HostWrite(std::span(static_cast<const uint8_t*>(buffer), n));
        *written = n;
        return FT_OK;
    }
    FT_STATUS ResetPort() override { return Alive(); }
    FT_STATUS StopInTask() override { return SetStopped(true); }
    FT_STATUS RestartInTask() override { return SetStopped(false); }
    // The generation bump ends every handle at once, this one included; the device then leaves
    // enumeration for reenumerationDelay_ and powers up when next enumerated.
    FT_STATUS CyclePort() override {
        std::lock_guard lock(backend_->mutex_);
        if (!AliveLocked()) return FT_IO_ERROR;
        slot_->generation++;
        slot_->open = false;
        slot_->absentUntil = SimD2xxBackend::Clock::now() + backend_->reenumerationDelay_;
        slot_->powerUpPending = true;
        // Notifications stop here, not at Close, because the later Close sees a new generation and
        // leaves the slot alone.
        device_->SetHostNotify({});
        return FT_OK;
    }
    FT_STATUS GetDeviceInfo(uint32_t* type, uint32_t* id, char* serial, char* description) override {
        if (const FT_STATUS s = Alive(); s != FT_OK) return s;
        if (type) *type = kFtDevice232R;
        if (id) *id = kFtdiVidPid;
        auto copy = [](char* out, size_t size, const std::string& text) {
            if (!out) return;
            // Cut to size - 1 and zero-terminated whatever the length of the device's text.
            std::strncpy(out, text.c_str(), size - 1);
            out[size - 1] = '\0';
        };
        copy(serial, kSerialTextSize, device_->Serial());
        copy(description, kDescriptionTextSize, device_->Description());
        return FT_OK;
    }
    FT_STATUS Close() override {
        std::lock_guard lock(backend_->mutex_);
        if (closed_) return FT_INVALID_HANDLE;
        closed_ = true;
        // After a port cycle or unplug the slot may belong to a newer open; a stale handle must
        // not clear that handle's open flag or notify.
        if (slot_->generation == generation_) {  // still the device's current handle
            slot_->open = false;
            device_->SetHostNotify({});
        }
        return FT_OK;
    }

private:
    bool AliveLocked() const { return !closed_ && slot_->plugged && slot_->generation == generation_; }
    // FT_OK while the handle is usable; consumes one injected failure of the given kind.
    FT_STATUS Alive(uint32_t SimD2xxBackend::Slot::* failures = nullptr) {
        std::lock_guard lock(backend_->mutex_);
        if (closed_) return FT_INVALID_HANDLE;
        if (!AliveLocked()) return FT_IO_ERROR;
        // failures is a pointer to member naming which Slot counter to draw from; null, as for
        // configuration calls, draws none.
        if (failures && slot_->*failures) {
            --(slot_->*failures);
            return FT_IO_ERROR;
        }
        return FT_OK;
    }
    FT_STATUS SetStopped(bool stopped) {
        if (const FT_STATUS s = Alive(); s != FT_OK) return s;
        stopped_ = stopped;
        return FT_OK;
    }

    std::shared_ptr<SimD2xxBackend> backend_;
    SimD2xxBackend::Slot* slot_;
    const uint64_t generation_;
    std::shared_ptr<SimFtdiDevice> device_;
    // Atomic because GetStatus and Read test it without any lock while another thread may call
    // StopInTask.
    std::atomic<bool> stopped_{false};
    bool closed_ = false;
};

SimD2xxBackend::SimD2xxBackend(std::chrono::milliseconds reenumerationDelay)
    : reenumerationDelay_(reenumerationDelay) {}

SimD2xxBackend::~SimD2xxBackend() = default;

// Matches by object identity, not serial, so two devices with equal serials get separate slots.
SimD2xxBackend::Slot* SimD2xxBackend::FindLocked(const SimFtdiDevice& device) const {
    for (const auto& s : slots_) {
        if (s->device.get() == &device) return s.get();
    }
    return nullptr;
}

// Enumeration and opening call this, and it is where a cycled device powers up once absentUntil
// has passed, so it cannot be const.
bool SimD2xxBackend::PresentLocked(Slot& slot) {
    if (!slot.plugged || Clock::now() < slot.absentUntil) return false;
    if (slot.powerUpPending) {
        slot.powerUpPending = false;
        slot.device->PowerUp();
    }
    return true;
}

void SimD2xxBackend::Plug(std::shared_ptr<SimFtdiDevice> device) {
    std::lock_guard lock(mutex_);
    Slot* slot = FindLocked(*device);
    if (!slot) {
        slots_.push_back(std::make_unique<Slot>());
        slot = slots_.back().get();
        slot->device = std::move(device);
    } else if (slot->plugged) {
        return;
    }
    slot->plugged = true;
    // A replug clears any pending port-cycle delay and powers up at once; the generation stays as
    // Unplug left it, so handles from before the unplug stay dead.
    slot->absentUntil = {};
    slot->powerUpPending = false;
    slot->device->PowerUp();
    NotifyLocked(
        nuvaro::hotplug::DeviceEvent::kArrival,
        nuvaro::hotplug::DevicePathText(nuvaro::hotplug::kFtdiVendorId, kProductId, slot->device->Serial()));
}

void SimD2xxBackend::Unplug(const SimFtdiDevice& device) {
    std::lock_guard lock(mutex_);
    // An unknown or already unplugged device is ignored; the slot stays, injected faults included,
    // for a later Plug.
    if (Slot* slot = FindLocked(device); slot && slot->plugged) {
        slot->plugged = false;
        slot->generation++;
        slot->open = false;
        slot->device->SetHostNotify({});
        NotifyLocked(nuvaro::hotplug::DeviceEvent::kRemoval,
                     nuvaro::hotplug::DevicePathText(nuvaro::hotplug::kFtdiVendorId, kProductId,
                                                     slot->device->Serial()));
    }
}

// ---- device notification ----------------------------------------------------------------

struct SimD2xxBackend::MonitorQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<nuvaro::hotplug::DeviceEvent, std::string>> events;
};

namespace {

class SimDeviceMonitor final : public nuvaro::hotplug::DeviceMonitor {
public:
    explicit SimDeviceMonitor(std::shared_ptr<SimD2xxBackend::MonitorQueue> queue)
        : queue_(std::move(queue)) {}
    bool Next(unsigned timeoutMs, nuvaro::hotplug::DeviceEvent* event, std::string* path) override {
        std::unique_lock lock(queue_->mutex);
        // timeoutMs 0 only checks for an event already queued; events come out oldest first.
        if (!queue_->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return !queue_->events.empty(); }))
            return false;
        *event = queue_->events.front().first;
        *path = std::move(queue_->events.front().second);
        queue_->events.pop_front();
        return true;
    }

private:
    std::shared_ptr<SimD2xxBackend::MonitorQueue> queue_;
};

}  // namespace

// Each monitor gets its own queue, held here only weakly: dropping the monitor ends its queue, and
// expired entries are pruned on the next registration. A monitor sees only events after it
// registered.
std::unique_ptr<nuvaro::hotplug::DeviceMonitor> SimD2xxBackend::Register() {
    std::lock_guard lock(mutex_);
    if (refuseRegistrations_) return nullptr;
    auto queue = std::make_shared<MonitorQueue>();
    std::erase_if(monitors_, [](const auto& m) { return m.expired(); });
    monitors_.push_back(queue);
    return std::make_unique<SimDeviceMonitor>(std::move(queue));
}

void SimD2xxBackend::InjectDevicePath(nuvaro::hotplug::DeviceEvent event, const std::string& path) {
    std::lock_guard lock(mutex_);
    NotifyLocked(event, path);
}

void SimD2xxBackend::RefuseRegistrations(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseRegistrations_ = refuse;
}

void SimD2xxBackend::NotifyLocked(nuvaro::hotplug::DeviceEvent event, const std::string& path) {
    for (const auto& weak : monitors_) {
        if (const auto queue = weak.lock()) {
            {
                std::lock_guard hold(queue->mutex);
                queue->events.emplace_back(event, path);
            }
            queue->arrived.notify_all();
        }
    }
}

bool SimD2xxBackend::IsPlugged(const SimFtdiDevice& device) const {
    std::lock_guard lock(mutex_);
    const Slot* slot = FindLocked(device);
    return slot && slot->plugged && Clock::now() >= slot->absentUntil;
}

void SimD2xxBackend::FailReads(const SimFtdiDevice& device, uint32_t count) {
    std::lock_guard lock(mutex_);
    if (Slot* slot = FindLocked(device)) slot->failReads = count;
}

void SimD2xxBackend::FailWrites(const SimFtdiDevice& device, uint32_t count) {
    std::lock_guard lock(mutex_);
    if (Slot* slot = FindLocked(device)) slot->failWrites = count;
}

void SimD2xxBackend::LimitWrites(const SimFtdiDevice& device, uint32_t bytes) {
    std::lock_guard lock(mutex_);
    if (Slot* slot = FindLocked(device)) slot->writeLimit = bytes;
}

int SimD2xxBackend::OpenHandles(const SimFtdiDevice& device) const {
    std::lock_guard lock(mutex_);
    const Slot* slot = FindLocked(device);
    // 0 or 1, as a slot holds at most one open handle.
    return slot && slot->open ? 1 : 0;
}

FT_STATUS SimD2xxBackend::CreateDeviceInfoList(uint32_t* count) {
    std::lock_guard lock(mutex_);
    *count = 0;
    // Devices within their re-enumeration delay are not counted; a cycled device past it powers up
    // here.
    for (auto& s : slots_) *count += PresentLocked(*s) ? 1 : 0;
    return FT_OK;
}

FT_STATUS SimD2xxBackend::OpenSlotLocked(Slot& slot, std::unique_ptr<D2xxPort>* port) {
    if (slot.open) return FT_DEVICE_NOT_OPENED;  // D2XX opens a device only once
    slot.open = true;
    *port = std::make_unique<SimD2xxPort>(shared_from_this(), &slot);
    return FT_OK;
}

// The index counts only present devices in plug order, as CreateDeviceInfoList does; if a device
// came or went since the listing, the same index may name another device.
FT_STATUS SimD2xxBackend::Open(int index, std::unique_ptr<D2xxPort>* port) {
    std::lock_guard lock(mutex_);
    int i = 0;
    for (auto& s : slots_) {
        if (!PresentLocked(*s)) continue;
        if (i++ == index) return OpenSlotLocked(*s, port);
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS SimD2xxBackend::OpenEx(const char* text, uint32_t flags, std::unique_ptr<D2xxPort>* port) {
    std::lock_guard lock(mutex_);
    for (auto& s : slots_) {
        if (!PresentLocked(*s)) continue;
        const std::string name =
            flags == FT_OPEN_BY_SERIAL_NUMBER ? s->device->Serial() : s->device->Description();
        // The first present device whose text matches is opened; flags other than by serial
        // compare the description, and if that device is already open the call fails rather than
        // trying a later match.
        if (name == text) return OpenSlotLocked(*s, port);
    }
    return FT_DEVICE_NOT_FOUND;
}

}  // namespace nuvarosim
