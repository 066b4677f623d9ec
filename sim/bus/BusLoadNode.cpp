// Background load: one frame per period, queued at most two deep so a blocked bus does not pile
// up a backlog that would later take more than the share.
#include "nuvarosim/BusLoadNode.h"

#include <algorithm>

namespace nuvarosim {

namespace {

constexpr uint32_t kMaxPercent = 95;
constexpr size_t kMaxQueued = 2;
constexpr uint8_t kPattern = 0xA5;

}  // namespace

BusLoadNode::BusLoadNode(VirtualCanBus& bus, BusLoadConfig config) : bus_(bus), config_(config) {
    const uint32_t percent = std::min(config_.percent, kMaxPercent);
    id_ = bus_.Attach(*this, BitTimeNs(config_.kbit), percent == 0);
    if (percent == 0) return;
    CANMsg sample = NextFrame();
    counter_ = 0;
    const uint64_t frameNs = uint64_t{CanFrameBits(sample)} * BitTimeNs(config_.kbit);
    period_ = SimTime(frameNs * 100 / percent);
    const SimTime start = bus_.Now();
    bus_.ScheduleAt(id_, start, [this, start] { Tick(start); });
}

BusLoadNode::~BusLoadNode() { bus_.Detach(id_); }

CANMsg BusLoadNode::NextFrame() {
    CANMsg m{};
    m.Id11 = static_cast<uint16_t>(config_.firstId11 + (counter_ % 4));
    m.Id29 = m.Id11;
    m.DLC = config_.dlc;
    for (uint8_t i = 0; i < 8; ++i) m.Data[i] = kPattern;
    m.Data[0] = static_cast<uint8_t>(counter_);
    ++counter_;
    return m;
}

void BusLoadNode::Tick(SimTime due) {
    if (bus_.PendingTransmits(id_) < kMaxQueued) {
        std::lock_guard lock(mutex_);
        bus_.Transmit(id_, NextFrame());
    }
    // An absolute timeline: a late tick does not shift the ones after it.
    SimTime next = due + period_;
    const SimTime now = bus_.Now();
    if (next + period_ < now) next = now;  // far behind (a stalled machine): start afresh
    bus_.ScheduleAt(id_, next, [this, next] { Tick(next); });
}

void BusLoadNode::OnFrame(const CANMsg&, SimTime) {}

void BusLoadNode::OnTransmitted(const CANMsg& frame, bool acknowledged, SimTime) {
    if (!acknowledged) return;
    ++sent_;
    busyNs_ += static_cast<int64_t>(uint64_t{CanFrameBits(frame)} * BitTimeNs(config_.kbit));
}

bool BusLoadNode::IsLoadFrame(const CANMsg& frame, const BusLoadConfig& config) {
    if (frame.Extended || frame.Id11 < config.firstId11 || frame.Id11 >= config.firstId11 + 4) return false;
    if (frame.DLC != config.dlc) return false;
    for (uint8_t i = 1; i < std::min<uint8_t>(frame.DLC, 8); ++i)
        if (frame.Data[i] != kPattern) return false;
    return true;
}

}  // namespace nuvarosim
