// A simulated GALDIR gateway on a real TCP port of 127.0.0.1 with its own virtual CAN bus and a
// KETRION device on it: what a station reached across the network looks like to the update tool.
// Rigs are independent; a run through several gateways makes one rig each.
#pragma once

#include <memory>

#include "nuvarosim/KetrionBusNode.h"
#include "nuvarosim/SimGaldirAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {

struct GaldirFlashRigOptions {
    SimGaldirConfig gateway;  // port 0: a free port chosen by the system
    KetrionDeviceConfig device;
};

class GaldirFlashRig {
public:
    explicit GaldirFlashRig(const GaldirFlashRigOptions& options = {});
    GaldirFlashRig(const GaldirFlashRig&) = delete;
    GaldirFlashRig& operator=(const GaldirFlashRig&) = delete;

    uint16_t Port() const { return gateway_.Port(); }
    KetrionBusNode& Device() { return device_; }
    SimGaldirAdapter& Gateway() { return gateway_; }
    VirtualCanBus& Bus() { return bus_; }

private:
    VirtualCanBus bus_;  // first: the device and the gateway leave it before it goes
    KetrionBusNode device_;
    SimGaldirAdapter gateway_;
};

}  // namespace nuvarosim
