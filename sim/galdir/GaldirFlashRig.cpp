// Wiring of a simulated GALDIR gateway, its bus and its KETRION device.
#include "nuvarosim/GaldirFlashRig.h"

#include "nuvarosim/FlashRig.h"

namespace nuvarosim {

GaldirFlashRig::GaldirFlashRig(const GaldirFlashRigOptions& options)
    : bus_(VirtualCanBus::Clock::kRealTime),
      device_(bus_, BitTimeNs(kFlashRigKbitPerSecond), options.device),
      gateway_(bus_, options.gateway) {}

}  // namespace nuvarosim
