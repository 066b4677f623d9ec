// The loop-back adapter's receive queue: heap records in arrival order, one lock for the queue,
// and an auto-reset event that every append sets, so a receiver can sleep until a frame comes.
// Safe for any number of sending and receiving threads. The queue holds at most kLimit records:
// a send beyond it is refused, so the sender knows the frame was not taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "nuvarolink/Brivel.h"
#include "nuvarolink/CANMsg.h"
#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Event.h"

namespace nuvarolink::brivel {

class LoopbackQueue {
public:
    static constexpr uint32_t kLimit = BRIVEL_QUEUE_LIMIT;

    LoopbackQueue() = default;
    LoopbackQueue(const LoopbackQueue&) = delete;
    LoopbackQueue& operator=(const LoopbackQueue&) = delete;

    // Starts empty with a cleared event; a second open discards what was queued.
    void Open();
    // Frees every queued record and releases every waiting receiver (false). Appends are refused
    // until the next Open.
    void Close();

    // Takes ownership; false (record freed) when the queue is closed or full.
    bool Append(std::unique_ptr<CANMsg> record);
    // The oldest record, or null when the queue is empty.
    std::unique_ptr<CANMsg> TakeOldest();
    void Clear();
    // Read without the lock: a snapshot that may be stale by the time the caller looks at it.
    uint32_t Count() const noexcept { return count_.load(std::memory_order_relaxed); }

    // True at once when a record is queued; otherwise waits up to timeoutMs for the next
    // append. True means "a record may be there": another receiver may have taken it. False at
    // once on a closed queue, and as soon as the queue is closed while waiting.
    bool WaitForRecord(uint32_t timeoutMs);

private:
    nuvo_base::CCriticalSection lock_;
    std::deque<std::unique_ptr<CANMsg>> records_;  // guarded by lock_
    std::atomic<uint32_t> count_{0};               // written under lock_
    std::atomic<bool> open_{false};                // written under lock_
    // Setting the event costs more than the rest of an append, so an append sets it only when
    // a receiver is waiting or the event may be clear; both are guarded by lock_.
    uint32_t waiters_ = 0;
    bool eventSet_ = false;
    // A close wakes one waiter through the auto-reset event; each woken one passes the wake on
    // until every waiter of before the close has gone. Guarded by lock_.
    uint64_t closes_ = 0;
    uint32_t released_ = 0;
    // Lives as long as the queue, so a thread still waiting while another closes the adapter
    // never waits on a destroyed object.
    nuvo_base::CEvent received_{false, false};
};

}  // namespace nuvarolink::brivel
