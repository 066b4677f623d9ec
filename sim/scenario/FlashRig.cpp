// Wiring of the simulated adapter, bus and device for the update tool.
#include "nuvarosim/FlashRig.h"

namespace nuvarosim {
namespace {

SimFentraConfig AdapterConfig(const FlashRigOptions& options) {
    SimFentraConfig config;
    config.serial = options.serial;
    return config;
}

}  // namespace

FlashRig::FlashRig(const FlashRigOptions& options)
    : bus_(VirtualCanBus::Clock::kRealTime),
      device_(bus_, BitTimeNs(kFlashRigKbitPerSecond), options.device),
      adapter_(std::make_shared<SimFentraAdapter>(AdapterConfig(options))),
      backend_(std::make_shared<SimD2xxBackend>()),
      installed_(backend_) {
    adapter_->AttachTo(bus_);
    if (options.plugAdapter) backend_->Plug(adapter_);
}

FlashRig::~FlashRig() { adapter_->DetachFromBus(); }

}  // namespace nuvarosim
