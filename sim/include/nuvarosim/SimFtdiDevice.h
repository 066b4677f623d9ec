// The device side of a simulated FTDI USB device: what the D2XX simulator backend talks to.
// A device model (the FENTRA adapter) implements it; the backend adds the USB behaviour around
// it (enumeration, open by index/serial/description, unplug, read and write errors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace nuvarosim {

class SimFtdiDevice {
public:
    virtual ~SimFtdiDevice() = default;
    virtual std::string Serial() const = 0;
    virtual std::string Description() const = 0;
    // Bytes the host wrote.
    virtual void HostWrite(std::span<const uint8_t> bytes) = 0;
    // Takes up to `max` bytes the device sent; returns how many.
    virtual size_t HostRead(uint8_t* out, size_t max) = 0;
    virtual size_t HostPending() const = 0;
    // Drops what the device sent and the host has not read yet.
    virtual void PurgeToHost() = 0;
    // Drops what the host wrote that has not reached the device yet.
    virtual void PurgeFromHost() {}
    // Called (on any thread, without the device's lock) whenever bytes for the host arrive. Once
    // this returns the previous notify is no longer running and never runs again; a notify must
    // therefore not call back into the device or the D2XX layer (it only wakes someone up).
    virtual void SetHostNotify(std::function<void()> notify) = 0;
    // The device was plugged in or re-enumerated: it starts from its power-up state.
    virtual void PowerUp() = 0;
};

}  // namespace nuvarosim
