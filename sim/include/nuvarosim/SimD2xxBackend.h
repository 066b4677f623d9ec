// The D2XX layer's simulator backend: a set of simulated FTDI devices that can be plugged,
// unplugged, re-enumerated and made to fail reads and writes. Install it with ScopedD2xxBackend.
// It is also a device notification source: plugging and unplugging a device notify every monitor
// registered with it (install it with ScopedNotificationSource).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

#include "nuvarolink/D2xx.h"
#include "nuvarolink/DeviceNotification.h"
#include "nuvarosim/SimFtdiDevice.h"

namespace nuvarosim {

class SimD2xxBackend : public nuvaro::d2xx::D2xxBackend,
                       public nuvaro::hotplug::DeviceNotificationSource,
                       public std::enable_shared_from_this<SimD2xxBackend> {
public:
    // How long a device stays away after FT_CyclePort before it enumerates again.
    explicit SimD2xxBackend(std::chrono::milliseconds reenumerationDelay = std::chrono::milliseconds(200));
    ~SimD2xxBackend() override;

    // Devices enumerate in the order they were plugged in.
    void Plug(std::shared_ptr<SimFtdiDevice> device);
    // Open handles of the device fail with FT_IO_ERROR from now on, also after a replug.
    void Unplug(const SimFtdiDevice& device);
    bool IsPlugged(const SimFtdiDevice& device) const;
    // The next `count` reads or writes on the device's open handle fail with FT_IO_ERROR.
    void FailReads(const SimFtdiDevice& device, uint32_t count);
    void FailWrites(const SimFtdiDevice& device, uint32_t count);
    // Writes accept at most `bytes` per call (0: no limit), to provoke short writes.
    void LimitWrites(const SimFtdiDevice& device, uint32_t bytes);
    // Handles currently open on the device.
    int OpenHandles(const SimFtdiDevice& device) const;

    // Device notification: every monitor registered gets each plug (arrival) and unplug (removal)
    // as a path text with the FTDI vendor id, product id 0x6001 and the device's serial number.
    static constexpr unsigned kProductId = 0x6001;
    std::unique_ptr<nuvaro::hotplug::DeviceMonitor> Register() override;
    // Hands a path text as it is to every monitor (texts no device would produce).
    void InjectDevicePath(nuvaro::hotplug::DeviceEvent event, const std::string& path);
    // Later registrations fail while set.
    void RefuseRegistrations(bool refuse);

    nuvaro::d2xx::FT_STATUS CreateDeviceInfoList(uint32_t* count) override;
    nuvaro::d2xx::FT_STATUS Open(int index, std::unique_ptr<nuvaro::d2xx::D2xxPort>* port) override;
    nuvaro::d2xx::FT_STATUS OpenEx(const char* text, uint32_t flags,
                                   std::unique_ptr<nuvaro::d2xx::D2xxPort>* port) override;

    struct Slot;          // one device and its USB state
    struct MonitorQueue;  // the events of one registration

private:
    friend class SimD2xxPort;
    using Clock = std::chrono::steady_clock;

    Slot* FindLocked(const SimFtdiDevice& device) const;
    bool PresentLocked(Slot& slot);
    nuvaro::d2xx::FT_STATUS OpenSlotLocked(Slot& slot, std::unique_ptr<nuvaro::d2xx::D2xxPort>* port);

    void NotifyLocked(nuvaro::hotplug::DeviceEvent event, const std::string& path);

    const std::chrono::milliseconds reenumerationDelay_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::weak_ptr<MonitorQueue>> monitors_;
    bool refuseRegistrations_ = false;
};

// Installs a notification source for the life of the object and restores the previous one.
class ScopedNotificationSource {
public:
    explicit ScopedNotificationSource(std::shared_ptr<nuvaro::hotplug::DeviceNotificationSource> source)
        : previous_(nuvaro::hotplug::InstallSource(std::move(source))) {}
    ~ScopedNotificationSource() { nuvaro::hotplug::InstallSource(std::move(previous_)); }
    ScopedNotificationSource(const ScopedNotificationSource&) = delete;
    ScopedNotificationSource& operator=(const ScopedNotificationSource&) = delete;

private:
    std::shared_ptr<nuvaro::hotplug::DeviceNotificationSource> previous_;
};

// Installs a backend for the life of the object and restores the previous one.
class ScopedD2xxBackend {
public:
    explicit ScopedD2xxBackend(std::shared_ptr<nuvaro::d2xx::D2xxBackend> backend)
        : previous_(nuvaro::d2xx::InstallBackend(std::move(backend))) {}
    ~ScopedD2xxBackend() { nuvaro::d2xx::InstallBackend(std::move(previous_)); }
    ScopedD2xxBackend(const ScopedD2xxBackend&) = delete;
    ScopedD2xxBackend& operator=(const ScopedD2xxBackend&) = delete;

private:
    std::shared_ptr<nuvaro::d2xx::D2xxBackend> previous_;
};

}  // namespace nuvarosim
