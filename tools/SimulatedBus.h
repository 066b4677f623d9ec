// --simulate of nuvaro-dump and nuvaro-send: a virtual CAN bus with the chosen family's simulated
// adapter on it, and one more node that plays traffic to the adapter and records what the
// adapter sends. Only these tools' explicit option creates it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AdapterOptions.h"
#include "nuvarolink/CANMsg.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvaro::tools {

struct TimedFrame {
    std::chrono::microseconds offset;  // from the start of the traffic
    CANMsg frame;
    bool busOff = false;  // instead of the frame: the simulated adapter goes bus-off
};

struct HeardFrame {
    std::chrono::system_clock::time_point at;  // when the traffic node heard it
    CANMsg frame;
};

class SimulatedBus {
public:
    explicit SimulatedBus(int32_t kbit);
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // Puts a simulated adapter of the family on the bus where the family's open will find it,
    // and points the options at it. False, with a reason, for a family that has none.
    bool PlugAdapter(AdapterOptions& options, std::string& error);
    // After the open: waits until the simulated adapter passes frames on.
    bool WaitUntilAdapterReady(std::chrono::milliseconds limit);

    // Whether the family's simulated adapter can be made to go bus-off (FENTRA and LORNEX).
    static bool PlaysBusOff(Family family);
    // The traffic node sends these frames, each at its offset from now; a bus-off entry puts the
    // simulated adapter into bus-off then (a FENTRA adapter reports the error frame's counters).
    void PlayTraffic(const std::vector<TimedFrame>& frames);
    // Standard, extended and remote frames every 10 ms until the bus goes away.
    void PlayEndlessTraffic();
    // What the traffic node heard from the adapter, once it has at least n frames or the limit
    // has passed.
    std::vector<HeardFrame> Heard(std::size_t n, std::chrono::milliseconds limit);

    struct Parts;  // the bus, the nodes and the simulated adapter of the family

private:
    void ScheduleEndless(uint64_t index);
    std::unique_ptr<Parts> parts_;
};

}  // namespace nuvaro::tools
