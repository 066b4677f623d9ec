// A simulated GALDIR gateway on a real TCP port of 127.0.0.1 with its own virtual CAN bus and a
// KETRION device on it: what a station reached across the network looks like to the update tool.
// Rigs are independent; a run through several gateways makes one rig each. The network between
// tool and gateway can be told to misbehave.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "nuvarosim/KetrionBusNode.h"
#include "nuvarosim/SimGaldirAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {

struct GatewayFaults {
    std::optional<uint64_t>
        resetAfterFrames;  // "reset=N": drop the connection once, after N frames from the host
    std::optional<uint64_t> vanishAfterFrames;  // "vanish=N": after N frames from the host, gone for good
    bool silent = false;                       // "mute": takes connections but never sends a byte
    std::chrono::milliseconds delay{0};        // "delay=MS": added network latency, each way
};

// Takes the gateway's items ("reset=N", "vanish=N", "mute", "delay=MS") out of a comma-separated fault text
// and leaves the others (the device's) in it. Empty with a reason for a bad value.
std::optional<GatewayFaults> TakeGatewayFaults(std::string& text, std::string& error);

struct GaldirFlashRigOptions {
    SimGaldirConfig gateway;  // port 0: a free port chosen by the system
    GatewayFaults network;
    KetrionDeviceConfig device;
};

class GaldirFlashRig {
public:
    explicit GaldirFlashRig(const GaldirFlashRigOptions& options = {});
    ~GaldirFlashRig();
    GaldirFlashRig(const GaldirFlashRig&) = delete;
    GaldirFlashRig& operator=(const GaldirFlashRig&) = delete;

    uint16_t Port() const { return gateway_.Port(); }
    KetrionBusNode& Device() { return device_; }
    SimGaldirAdapter& Gateway() { return gateway_; }
    VirtualCanBus& Bus() { return bus_; }
    // True once the "reset=N" fault has dropped the connection.
    bool ConnectionReset() const { return reset_.load(); }

private:
    void WatchForReset(uint64_t frames, bool forGood);

    VirtualCanBus bus_;  // first: the device and the gateway leave it before it goes
    KetrionBusNode device_;
    SimGaldirAdapter gateway_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reset_{false};
    std::thread watcher_;
};

}  // namespace nuvarosim
