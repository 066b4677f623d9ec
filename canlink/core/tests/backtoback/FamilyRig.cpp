// The rig registry and the bus partner shared by the bus-based families.
#include "FamilyRig.h"

namespace backtoback {

std::map<std::string, RigFactory>& Rigs() {
    static std::map<std::string, RigFactory> rigs;
    return rigs;
}

BusPartner::BusPartner(nuvarosim::VirtualCanBus& bus, uint32_t kbit) : bus_(bus) {
    id_ = bus_.Attach(*this, nuvarosim::BitTimeNs(kbit));
}

BusPartner::~BusPartner() { bus_.Detach(id_); }

void BusPartner::OnFrame(const CANMsg& frame, nuvarosim::SimTime) {
    std::lock_guard lock(mutex_);
    frames_.push_back(frame);
    cv_.notify_all();
}

void BusPartner::Send(const CANMsg& frame) { bus_.Transmit(id_, frame); }

std::vector<CANMsg> BusPartner::WaitFor(size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, kPatience, [&] { return frames_.size() >= n; });
    return frames_;
}

}  // namespace backtoback
