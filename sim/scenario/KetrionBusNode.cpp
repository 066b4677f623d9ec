// KETRION device on the virtual bus, and the image comparison used after simulated runs.
#include "nuvarosim/KetrionBusNode.h"

#include <cinttypes>
#include <cstdio>
#include <map>

#include "ketrion/KetrionProtocol.h"

namespace nuvarosim {

KetrionBusNode::KetrionBusNode(VirtualCanBus& bus, uint32_t bitTimeNs, const KetrionDeviceConfig& config)
    : bus_(bus), device_(config) {
    id_ = bus_.Attach(*this, bitTimeNs);
}

KetrionBusNode::~KetrionBusNode() { bus_.Detach(id_); }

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
    // Replay the writes in the order the engine sends them: where records overlap, the device
    // keeps the value written last.
    std::map<uint32_t, uint16_t> units;
    for (const auto& record : image) {
        for (uint32_t w = 0; w < record.WordCount && w < ketrion::kMaxWordsPerRecord; ++w) {
            const uint32_t address = ketrion::DeviceAddress(record.Address, w);
            units[address] = static_cast<uint16_t>(record.Words[w]);
            units[address + 1] = static_cast<uint16_t>(record.Words[w] >> 16);
        }
    }
    char text[160];
    for (const auto& [address, expected] : units) {
        const uint16_t stored = device_.ReadUnit(address);
        if (stored != expected) {
            std::snprintf(text, sizeof text,
                          "simulated device differs from the image at device address 0x%06" PRIX32
                          ": 16-bit unit 0x%04X instead of 0x%04X",
                          address, static_cast<unsigned>(stored), static_cast<unsigned>(expected));
            return text;
        }
    }
    if (device_.WrittenUnitCount() != units.size()) {
        std::snprintf(text, sizeof text,
                      "simulated device has %" PRIu32 " written 16-bit units, the image covers %zu",
                      device_.WrittenUnitCount(), units.size());
        return text;
    }
    return {};
}

}  // namespace nuvarosim
