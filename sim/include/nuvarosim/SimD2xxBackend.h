// The D2XX layer's simulator backend: a set of simulated FTDI devices that can be plugged,
// unplugged, re-enumerated and made to fail reads and writes. Install it with ScopedD2xxBackend.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "nuvarolink/D2xx.h"
#include "nuvarosim/SimFtdiDevice.h"

namespace nuvarosim {

class SimD2xxBackend : public nuvaro::d2xx::D2xxBackend,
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

    nuvaro::d2xx::FT_STATUS CreateDeviceInfoList(uint32_t* count) override;
    nuvaro::d2xx::FT_STATUS Open(int index, std::unique_ptr<nuvaro::d2xx::D2xxPort>* port) override;
    nuvaro::d2xx::FT_STATUS OpenEx(const char* text, uint32_t flags,
                                   std::unique_ptr<nuvaro::d2xx::D2xxPort>* port) override;

    struct Slot;  // one device and its USB state

private:
    friend class SimD2xxPort;
    using Clock = std::chrono::steady_clock;

    Slot* FindLocked(const SimFtdiDevice& device) const;
    bool PresentLocked(Slot& slot);
    nuvaro::d2xx::FT_STATUS OpenSlotLocked(Slot& slot, std::unique_ptr<nuvaro::d2xx::D2xxPort>* port);

    const std::chrono::milliseconds reenumerationDelay_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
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
