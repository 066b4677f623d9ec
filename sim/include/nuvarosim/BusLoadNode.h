// Other traffic on a virtual bus: a node that keeps a given share of the bus time busy with
// frames of higher priority than the ones under test, as the other control units of a vehicle
// or a test bench do. It runs on either clock of the bus.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "nuvarolink/CANMsg.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {

struct BusLoadConfig {
    uint32_t kbit = 500;
    uint32_t percent = 0;        // share of the bus time the node's frames take, 0..95
    uint16_t firstId11 = 0x010;  // the node cycles through four identifiers from here
    uint8_t dlc = 8;
};

class BusLoadNode : public CanBusNode {
public:
    // Starts at once; 0 % attaches the node as a silent listener.
    BusLoadNode(VirtualCanBus& bus, BusLoadConfig config);
    ~BusLoadNode() override;
    BusLoadNode(const BusLoadNode&) = delete;
    BusLoadNode& operator=(const BusLoadNode&) = delete;

    void OnFrame(const CANMsg& frame, SimTime at) override;
    void OnTransmitted(const CANMsg& frame, bool acknowledged, SimTime at) override;

    // True for a frame this kind of node sends (identifier range and data pattern).
    static bool IsLoadFrame(const CANMsg& frame, const BusLoadConfig& config);

    uint64_t FramesSent() const { return sent_.load(); }
    SimTime BusyTime() const { return SimTime(busyNs_.load()); }

private:
    void Tick(SimTime due);
    CANMsg NextFrame();

    VirtualCanBus& bus_;
    const BusLoadConfig config_;
    VirtualCanBus::NodeId id_ = 0;
    SimTime period_{0};  // one frame per period keeps the share
    std::mutex mutex_;
    uint32_t counter_ = 0;
    std::atomic<uint64_t> sent_{0};
    std::atomic<int64_t> busyNs_{0};
};

}  // namespace nuvarosim
