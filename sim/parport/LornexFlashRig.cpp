// Wiring of the simulated LORNEX adapter, its port, bus and KETRION device.
#include "nuvarosim/LornexFlashRig.h"

#include "nuvarosim/FlashRig.h"

namespace nuvarosim {
namespace {

std::shared_ptr<SimPortIoBackend> PortWith(const std::shared_ptr<SimMcp251x>& chip) {
    auto port = std::make_shared<SimPortIoBackend>();
    port->Connect(chip);
    return port;
}

}  // namespace

LornexFlashRig::LornexFlashRig(const KetrionDeviceConfig& device)
    : bus_(VirtualCanBus::Clock::kRealTime),
      device_(bus_, BitTimeNs(kFlashRigKbitPerSecond), device),
      chip_(std::make_shared<SimMcp251x>()),
      port_(PortWith(chip_)),
      installed_(port_) {
    chip_->AttachTo(bus_);
}

LornexFlashRig::~LornexFlashRig() { chip_->DetachFromBus(); }

}  // namespace nuvarosim
