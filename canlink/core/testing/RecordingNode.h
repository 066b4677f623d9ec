// A plain node on a virtual bus for tests of the adapter families: it records every frame it
// hears and transmits on request, so a test sees exactly what a driver put on the bus.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "nuvarolink/CANMsg.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvarolink::test_support {

class RecordingNode : public nuvarosim::CanBusNode {
public:
    // `patience` is how long WaitFor waits by default: generous, the machine may be loaded.
    RecordingNode(nuvarosim::VirtualCanBus& bus, uint32_t kbit,
                  std::chrono::milliseconds patience = std::chrono::seconds(5))
        : bus_(bus), patience_(patience) {
        id_ = bus_.Attach(*this, nuvarosim::BitTimeNs(kbit));
    }
    ~RecordingNode() override { Leave(); }
    RecordingNode(const RecordingNode&) = delete;
    RecordingNode& operator=(const RecordingNode&) = delete;

    void OnFrame(const CANMsg& frame, nuvarosim::SimTime) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        cv_.notify_all();
    }

    void Send(const CANMsg& frame) { bus_.Transmit(id_, frame); }

    // Leaves the bus (once). A node derived from this one calls it in its own destructor: the
    // bus thread must not call into a node whose destruction has already begun.
    void Leave() {
        if (attached_) {
            bus_.Detach(id_);
            attached_ = false;
        }
    }

    // Waits until at least n frames arrived or the limit passed; returns every frame so far.
    std::vector<CANMsg> WaitFor(std::size_t n) { return WaitFor(n, patience_); }
    std::vector<CANMsg> WaitFor(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return frames_.size() >= n; });
        return frames_;
    }

    std::vector<CANMsg> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    nuvarosim::VirtualCanBus& bus_;
    nuvarosim::VirtualCanBus::NodeId id_ = 0;
    bool attached_ = true;
    const std::chrono::milliseconds patience_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<CANMsg> frames_;
};

}  // namespace nuvarolink::test_support
