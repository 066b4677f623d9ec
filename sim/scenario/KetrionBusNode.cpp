// KETRION device on the virtual bus, and the image comparison used after simulated runs.
#include "nuvarosim/KetrionBusNode.h"

namespace nuvarosim {

KetrionBusNode::KetrionBusNode(VirtualCanBus& bus, uint32_t bitTimeNs, const KetrionDeviceConfig& config)
    : bus_(bus), device_(config) {
    // id_ comes from the bus and is used again by the destructor to detach.
    id_ = bus_.Attach(*this, bitTimeNs);
}

KetrionBusNode::~KetrionBusNode() { bus_.Detach(id_); }

// Replies are gathered under mutex_, then scheduled after it is released, so the bus is never
// called with the lock held. Each reply goes out at the receive time plus its own delay. The frame
// is copied into the callback so it outlives replies.
void KetrionBusNode::OnFrame(const CANMsg& frame, SimTime at) {
    std::vector<TimedFrame> replies;
    {
        std::lock_guard lock(mutex_);
        device_.Receive(frame, replies);
    }
    for (const TimedFrame& reply : replies) {
        const CANMsg answer = reply.Frame;
        bus_.ScheduleAt(id_, at + reply.Delay, [this, answer] { bus_.Transmit(id_, answer); });
    }
}

void KetrionBusNode::SetFaults(const KetrionFaults& faults) {
    std::lock_guard lock(mutex_);
    device_.SetFaults(faults);
}

KetrionStats KetrionBusNode::Stats() const {
    std::lock_guard lock(mutex_);
    return device_.Stats();
}

std::string KetrionBusNode::CompareWithImage(const std::vector<ketrion::FlashRecord>& image) const {
    std::lock_guard lock(mutex_);
    return device_.CompareWithImage(image);
}

}  // namespace nuvarosim
