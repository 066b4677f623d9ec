// A simulated LORNEX adapter on the simulated first parallel port, on a virtual CAN bus with a
// KETRION device. While a rig exists the LORNEX driver finds the simulated port instead of a
// real one; the driver must have closed the adapter before the rig goes.
#pragma once

#include <memory>

#include "nuvarosim/KetrionBusNode.h"
#include "nuvarosim/SimMcp251x.h"
#include "nuvarosim/SimPortIoBackend.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {

class LornexFlashRig {
public:
    explicit LornexFlashRig(const KetrionDeviceConfig& device = {});
    ~LornexFlashRig();
    LornexFlashRig(const LornexFlashRig&) = delete;
    LornexFlashRig& operator=(const LornexFlashRig&) = delete;

    KetrionBusNode& Device() { return device_; }
    SimMcp251x& Controller() { return *chip_; }
    VirtualCanBus& Bus() { return bus_; }

private:
    VirtualCanBus bus_;
    KetrionBusNode device_;
    std::shared_ptr<SimMcp251x> chip_;
    std::shared_ptr<SimPortIoBackend> port_;
    ScopedPortIoBackend installed_;
};

}  // namespace nuvarosim
