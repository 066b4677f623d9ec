// The simulated KETRION device as a node of the virtual CAN bus: frames from the bus go into the
// device model, its answers go back onto the bus after the delay the model asks for.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ketrion/FlashRecord.h"
#include "nuvarosim/KetrionDevice.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {

class KetrionBusNode : public CanBusNode {
public:
    KetrionBusNode(VirtualCanBus& bus, uint32_t bitTimeNs, const KetrionDeviceConfig& config = {});
    ~KetrionBusNode() override;
    KetrionBusNode(const KetrionBusNode&) = delete;
    KetrionBusNode& operator=(const KetrionBusNode&) = delete;

    void OnFrame(const CANMsg& frame, SimTime at) override;

    void SetFaults(const KetrionFaults& faults);
    KetrionStats Stats() const;
    // See KetrionDevice::CompareWithImage.
    std::string CompareWithImage(const std::vector<ketrion::FlashRecord>& image) const;

private:
    VirtualCanBus& bus_;
    VirtualCanBus::NodeId id_;
    mutable std::mutex mutex_;  // the device model is used from the bus thread and by checks
    KetrionDevice device_;
};

}  // namespace nuvarosim
