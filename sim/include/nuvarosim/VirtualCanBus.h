// A virtual CAN bus for tests, benchmarks and the demo. Nodes attach with a bit time; a frame
// occupies the bus for its length in bits (with stuffing) and then reaches every other node at
// the same bit time. Nodes at another bit time only see a bus error; a frame that nobody
// acknowledges is retried, as a CAN controller does. The bus runs on the wall clock (its own
// thread) or on a manual clock that the owner advances, for tests and faster-than-real-time runs.
// On the wall clock a bus thread that woke late falls behind the wall clock instead of catching
// up: a real bus never puts frames closer together than their length, and a catch-up burst would
// overrun receivers (two receive buffers) that keep pace with the real bus.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "nuvarolink/CANMsg.h"

namespace nuvarosim {

using SimTime = std::chrono::nanoseconds;  // since the bus was created

// Bits a data or remote frame occupies on the wire: start of frame to end of frame including
// stuff bits, plus the 3-bit intermission. Uses Extended, RTR, DLC (clamped to 8), Id11, Id18.
// The library's own count, so the bus and the FENTRA driver's pacing agree.
uint32_t CanFrameBits(const CANMsg& frame);
// Lower keys win arbitration (identifier, then RTR/SRR and IDE as on the wire).
uint64_t ArbitrationKey(const CANMsg& frame);
// Nominal bit time of a rate in kbit/s (250 -> 4000 ns); 0 for 0.
uint32_t BitTimeNs(uint32_t kbitPerSecond);

inline constexpr uint32_t kErrorFrameBits = 17;  // error flag, delimiter and intermission

class CanBusNode {
public:
    virtual ~CanBusNode() = default;
    // A frame from another node at the same bit time ended at `at`.
    virtual void OnFrame(const CANMsg& frame, SimTime at) = 0;
    // Own frame finished; unacknowledged frames stay queued and are tried again.
    virtual void OnTransmitted(const CANMsg& frame, bool acknowledged, SimTime at) {
        (void)frame, (void)acknowledged, (void)at;
    }
    // Traffic at another bit time was seen (stuff and form errors on a real bus).
    virtual void OnBusError(SimTime at) { (void)at; }
};

class VirtualCanBus {
public:
    using NodeId = uint32_t;
    enum class Clock { kRealTime, kManual };

    struct Stats {
        uint64_t framesTransmitted = 0;  // acknowledged frames
        uint64_t framesDelivered = 0;    // frame arrivals at receiving nodes
        uint64_t unacknowledged = 0;
        uint64_t busBits = 0;            // bits the bus was busy, error frames included
    };

    explicit VirtualCanBus(Clock clock = Clock::kRealTime);
    ~VirtualCanBus();
    VirtualCanBus(const VirtualCanBus&) = delete;
    VirtualCanBus& operator=(const VirtualCanBus&) = delete;

    // bitTimeNs 0 keeps the node off the bus (a controller in reset mode). Listen-only nodes
    // receive but neither acknowledge nor transmit. The node must outlive its attachment.
    NodeId Attach(CanBusNode& node, uint32_t bitTimeNs, bool listenOnly = false);
    // After Detach returns no callback of the node runs any more. Callable from a callback.
    void Detach(NodeId id);
    void SetBitTime(NodeId id, uint32_t bitTimeNs);
    // Both at once, as one write of a controller's mode register changes them: set apart, a
    // frame ending in between would be acknowledged by a node meant to only listen.
    void SetMode(NodeId id, uint32_t bitTimeNs, bool listenOnly);

    // Queues a frame; a node's frames go out in order, one arbitration at a time.
    void Transmit(NodeId id, const CANMsg& frame);
    size_t PendingTransmits(NodeId id) const;
    void AbortTransmits(NodeId id);

    // Runs fn on the bus's thread (or inside Advance) at time `at`; dropped if the node detaches.
    void ScheduleAt(NodeId id, SimTime at, std::function<void()> fn);

    SimTime Now() const;
    // Manual clock only: processes everything due up to t (or now + d).
    void AdvanceTo(SimTime t);
    void AdvanceBy(SimTime d) { AdvanceTo(Now() + d); }
    Stats GetStats() const;

private:
    struct Pending {
        CANMsg frame;
        SimTime ready;  // when it was queued: it cannot go out earlier
    };
    struct Node {
        CanBusNode* node;
        uint32_t bitTimeNs;
        bool listenOnly;
        std::deque<Pending> queue;
    };
    struct Timer {
        NodeId node;
        std::function<void()> fn;
    };
    struct OnAir {
        NodeId sender;
        CANMsg frame;
        uint32_t bitTimeNs;
        SimTime end;
    };
    using Callback = std::pair<NodeId, std::function<void(CanBusNode&)>>;

    std::optional<SimTime> NextEventLocked() const;
    // One step at time `now_`; collects node callbacks to run without the state lock.
    bool StepLocked(SimTime until, std::vector<Callback>& callbacks);
    void RunCallbacks(std::vector<Callback>& callbacks);
    void Process(SimTime until);
    void RealTimeLoop();
    SimTime WallNow() const;

    const Clock clock_;
    const std::chrono::steady_clock::time_point start_;
    std::atomic<int64_t> lagNs_{0};  // how far the bus has fallen behind the wall clock
    std::recursive_mutex callbackMutex_;  // held while node callbacks run; taken before mutex_
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<NodeId, Node> nodes_;
    std::multimap<SimTime, Timer> timers_;
    std::optional<OnAir> onAir_;
    SimTime now_{0};
    SimTime idleFrom_{0};  // the bus is free for arbitration from this time on
    NodeId nextId_ = 1;
    Stats stats_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace nuvarosim
