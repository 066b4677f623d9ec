// The virtual CAN bus: arbitration, frame timing, delivery and the two clocks.
#include "nuvarosim/VirtualCanBus.h"

#include <algorithm>

namespace nuvarosim {

// In real-time mode a thread drives events from the wall clock; in manual mode time moves only
// through AdvanceTo and AdvanceBy.
VirtualCanBus::VirtualCanBus(Clock clock) : clock_(clock), start_(std::chrono::steady_clock::now()) {
    if (clock_ == Clock::kRealTime) thread_ = std::thread([this] { RealTimeLoop(); });
}

VirtualCanBus::~VirtualCanBus() {
    {
        std::lock_guard lock(mutex_);
        // stop_ is set under the lock, so the thread's check after its wait cannot miss it.
        stop_ = true;
    }
    wake_.notify_all();
    // In manual mode no thread was started, so it is not joinable.
    if (thread_.joinable()) thread_.join();
}

// The wall clock less the accumulated lag. For example, 100 ms elapsed with 3 ms lag reads 97 ms,
// so every late wake-up permanently slows the bus clock.
SimTime VirtualCanBus::WallNow() const {
    return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - start_) -
           SimTime(lagNs_.load(std::memory_order_relaxed));
}

VirtualCanBus::NodeId VirtualCanBus::Attach(CanBusNode& node, uint32_t bitTimeNs, bool listenOnly) {
    std::lock_guard lock(mutex_);
    // Ids only increase, so a detached node's id is never handed to a new node.
    const NodeId id = nextId_++;
    nodes_.emplace(id, Node{&node, bitTimeNs, listenOnly, {}});
    return id;
}

void VirtualCanBus::Detach(NodeId id) {
    // It takes callbackMutex_ before mutex_, the same order Process uses.
    std::lock_guard callbacks(callbackMutex_);  // waits for a running callback of any node
    std::lock_guard lock(mutex_);
    nodes_.erase(id);
    std::erase_if(timers_, [id](const auto& t) { return t.second.node == id; });
    // The cut-off frame is dropped with no delivery and no OnTransmitted.
    if (onAir_ && onAir_->sender == id) onAir_.reset();  // the frame is cut off
}

void VirtualCanBus::SetBitTime(NodeId id, uint32_t bitTimeNs) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = nodes_.find(id); it != nodes_.end()) it->second.bitTimeNs = bitTimeNs;
    }
    // This wakes the real-time thread so it recomputes the next event with the new rate.
    wake_.notify_all();
}

void VirtualCanBus::SetMode(NodeId id, uint32_t bitTimeNs, bool listenOnly) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = nodes_.find(id); it != nodes_.end()) {
            it->second.bitTimeNs = bitTimeNs;
            it->second.listenOnly = listenOnly;
        }
    }
    wake_.notify_all();
}

void VirtualCanBus::Transmit(NodeId id, const CANMsg& frame) {
    {
        std::lock_guard lock(mutex_);
        auto it = nodes_.find(id);
        if (it == nodes_.end()) return;
        // In real time a frame cannot become ready before the wall clock or before events already
        // processed.
        const SimTime ready = clock_ == Clock::kRealTime ? std::max(now_, WallNow()) : now_;
        it->second.queue.push_back(Pending{frame, ready});
    }
    wake_.notify_all();
}

size_t VirtualCanBus::PendingTransmits(NodeId id) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(id);
    return it == nodes_.end() ? 0 : it->second.queue.size();
}

void VirtualCanBus::AbortTransmits(NodeId id) {
    std::lock_guard lock(mutex_);
    if (auto it = nodes_.find(id); it != nodes_.end()) {
        // A frame already on the wire finishes; it is no longer retried.
        const bool sending = onAir_ && onAir_->sender == id;
        auto& q = it->second.queue;
        // If the head is on air it is kept and the rest is erased. For example, a queue of 3
        // shrinks to 1.
        q.erase(q.begin() + (sending && !q.empty() ? 1 : 0), q.end());
    }
}

void VirtualCanBus::ScheduleAt(NodeId id, SimTime at, std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (!nodes_.count(id)) return;
        // A time in the past is moved to now_, so it fires on the next step and not out of order
        // behind processed events.
        timers_.emplace(std::max(at, now_), Timer{id, std::move(fn)});
    }
    wake_.notify_all();
}

SimTime VirtualCanBus::Now() const {
    // The wall clock is read without taking mutex_.
    if (clock_ == Clock::kRealTime) return WallNow();
    std::lock_guard lock(mutex_);
    return now_;
}

VirtualCanBus::Stats VirtualCanBus::GetStats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

void VirtualCanBus::AdvanceTo(SimTime t) {
    // On a real-time bus only the thread advances time.
    if (clock_ != Clock::kManual) return;
    Process(t);
}

// It returns the earliest of the first timer and either the end of the frame on air or, with the
// bus free, the first moment any node could start a frame: not before idleFrom_, now_ or its head
// frame's ready time. Nodes with bit time 0 or in listen-only mode never send.
std::optional<SimTime> VirtualCanBus::NextEventLocked() const {
    std::optional<SimTime> next;
    auto consider = [&next](SimTime t) {
        if (!next || t < *next) next = t;
    };
    if (!timers_.empty()) consider(timers_.begin()->first);
    if (onAir_) {
        consider(onAir_->end);
    } else {
        for (const auto& [id, n] : nodes_) {
            if (!n.queue.empty() && n.bitTimeNs && !n.listenOnly) {
                consider(std::max({idleFrom_, now_, n.queue.front().ready}));
            }
        }
    }
    return next;
}

// Each call handles one event, in this priority: a frame ending, then a due timer, then a new
// arbitration. It returns false when nothing is due by until.
bool VirtualCanBus::StepLocked(SimTime until, std::vector<Callback>& callbacks) {
    const auto next = NextEventLocked();
    if (!next || *next > until) return false;
    now_ = std::max(now_, *next);

    if (onAir_ && onAir_->end <= now_) {  // a frame ends: deliver, acknowledge or not
        const OnAir done = *onAir_;
        onAir_.reset();
        bool acknowledged = false;
        for (const auto& [id, n] : nodes_) {
            // Nodes with bit time 0 are off the bus and get nothing; the sender gets no echo.
            if (id == done.sender || n.bitTimeNs == 0) continue;
            // A node at another rate cannot decode the frame and sees a bus error instead.
            if (n.bitTimeNs == done.bitTimeNs) {
                acknowledged |= !n.listenOnly;
                ++stats_.framesDelivered;
                callbacks.push_back(
                    {id, [f = done.frame, at = now_](CanBusNode& node) { node.OnFrame(f, at); }});
            } else {
                callbacks.push_back({id, [at = now_](CanBusNode& node) { node.OnBusError(at); }});
            }
        }
        if (auto it = nodes_.find(done.sender); it != nodes_.end()) {
            // Without an acknowledgement the head stays queued and is tried again.
            if (acknowledged && !it->second.queue.empty()) it->second.queue.pop_front();
            callbacks.push_back({done.sender, [f = done.frame, acknowledged, at = now_](CanBusNode& node) {
                                     node.OnTransmitted(f, acknowledged, at);
                                 }});
        }
        if (acknowledged) {
            ++stats_.framesTransmitted;
        } else {
            ++stats_.unacknowledged;
            stats_.busBits += kErrorFrameBits;
            // The error frame holds the bus. For example, at 4000 ns per bit the next start moves
            // kErrorFrameBits times 4 µs past the frame end.
            idleFrom_ = now_ + SimTime(uint64_t{kErrorFrameBits} * done.bitTimeNs);
        }
        return true;
    }
    if (!timers_.empty() && timers_.begin()->first <= now_) {
        auto node = timers_.begin()->second.node;
        auto fn = std::move(timers_.begin()->second.fn);
        timers_.erase(timers_.begin());
        // The timer is wrapped with its node id, so it is skipped if the node is detached before
        // RunCallbacks reaches it.
        callbacks.push_back({node, [fn = std::move(fn)](CanBusNode&) { fn(); }});
        return true;
    }
    // Arbitration among the frames at the head of every sending node's queue.
    const Node* winner = nullptr;
    NodeId winnerId = 0;
    for (const auto& [id, n] : nodes_) {
        if (n.queue.empty() || !n.bitTimeNs || n.listenOnly || n.queue.front().ready > now_) continue;
        // The lowest key wins; with the strict comparison, a tie keeps the node met first in
        // nodes_.
        if (!winner || ArbitrationKey(n.queue.front().frame) < ArbitrationKey(winner->queue.front().frame)) {
            winner = &n;
            winnerId = id;
        }
    }
    if (!winner) return false;
    const uint32_t bits = CanFrameBits(winner->queue.front().frame);
    stats_.busBits += bits;
    onAir_ = OnAir{winnerId, winner->queue.front().frame, winner->bitTimeNs,
                   now_ + SimTime(uint64_t{bits} * winner->bitTimeNs)};
    idleFrom_ = onAir_->end;
    return true;
}

void VirtualCanBus::RunCallbacks(std::vector<Callback>& callbacks) {
    // Callbacks run without mutex_, so they can call Transmit, ScheduleAt and the other locking
    // methods.
    for (auto& [id, fn] : callbacks) {
        CanBusNode* node = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = nodes_.find(id);
            if (it == nodes_.end()) continue;  // detached meanwhile
            node = it->second.node;
        }
        fn(*node);
    }
    callbacks.clear();
}

void VirtualCanBus::Process(SimTime until) {
    std::vector<Callback> callbacks;
    // It is held across every batch, so Detach cannot remove a node while one of its callbacks
    // runs.
    std::lock_guard callbackLock(callbackMutex_);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Batch the steps that need no callback; stop at the first that produced some.
            bool progressed = false;
            while (callbacks.empty() && StepLocked(until, callbacks)) progressed = true;
            if (!progressed && callbacks.empty()) {
                // With nothing more due, the clock jumps to until.
                now_ = std::max(now_, until);
                return;
            }
        }
        RunCallbacks(callbacks);
    }
}

void VirtualCanBus::RealTimeLoop() {
    constexpr auto kMaxSleep = std::chrono::milliseconds(50);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stop_) return;
            const auto next = NextEventLocked();
            const SimTime wall = WallNow();
            if (!next || *next > wall) {
                // The sleep is capped at kMaxSleep, and notifications from Transmit, ScheduleAt
                // and the rate setters end it early.
                const SimTime wait = next ? std::min<SimTime>(*next - wall, kMaxSleep) : SimTime(kMaxSleep);
                wake_.wait_for(lock, wait);
                if (stop_) return;
                continue;
            }
            // Woke late: the bus falls behind by the lateness, so the next event happens now and
            // the ones after it keep their distance.
            lagNs_.fetch_add((wall - *next).count(), std::memory_order_relaxed);
        }
        // It runs outside the lock because Process takes the locks itself.
        Process(WallNow());
    }
}

}  // namespace nuvarosim
