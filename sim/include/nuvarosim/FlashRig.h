// The update tool's simulation: a simulated FENTRA adapter and a simulated KETRION device on a
// virtual CAN bus at 250 kbit/s, with the adapter served through the D2XX simulator backend.
// While a rig exists the FENTRA driver finds the simulated adapter instead of real hardware.
#pragma once

#include <memory>
#include <string>

#include "nuvarosim/KetrionBusNode.h"
#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {

inline constexpr const char* kFlashRigSerial = "FTSIM001";
inline constexpr uint32_t kFlashRigKbitPerSecond = 250;

struct FlashRigOptions {
    bool plugAdapter = true;  // false: the driver finds no adapter
    std::string serial = kFlashRigSerial;
    KetrionDeviceConfig device;
};

class FlashRig {
public:
    explicit FlashRig(const FlashRigOptions& options = {});
    // The driver must have closed the adapter by now.
    ~FlashRig();
    FlashRig(const FlashRig&) = delete;
    FlashRig& operator=(const FlashRig&) = delete;

    KetrionBusNode& Device() { return device_; }
    SimFentraAdapter& Adapter() { return *adapter_; }
    SimD2xxBackend& Backend() { return *backend_; }
    VirtualCanBus& Bus() { return bus_; }

private:
    VirtualCanBus bus_;
    KetrionBusNode device_;
    std::shared_ptr<SimFentraAdapter> adapter_;
    std::shared_ptr<SimD2xxBackend> backend_;
    ScopedD2xxBackend installed_;
};

}  // namespace nuvarosim
