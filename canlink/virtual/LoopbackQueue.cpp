// The loop-back adapter's receive queue (see LoopbackQueue.h).
#include "virtual/LoopbackQueue.h"

#include <utility>

#include "nuvo_base/SectionGuard.h"

namespace nuvarolink::brivel {

using nuvo_base::SectionGuard;

void LoopbackQueue::Open() {
    // Freed outside the lock so that no receiver waits on the deallocations.
    std::deque<std::unique_ptr<CANMsg>> discarded;
    {
        SectionGuard guard(lock_);
        discarded.swap(records_);
        count_.store(0, std::memory_order_relaxed);
        // Receivers released by the last close may still have to pass the wake on.
        if (released_ == 0) {
            received_.Reset();
            eventSet_ = false;
        }
        open_.store(true, std::memory_order_relaxed);
    }
}

void LoopbackQueue::Close() {
    std::deque<std::unique_ptr<CANMsg>> discarded;
    {
        SectionGuard guard(lock_);
        discarded.swap(records_);
        count_.store(0, std::memory_order_relaxed);
        open_.store(false, std::memory_order_relaxed);
        ++closes_;
        released_ = waiters_;
        if (released_ > 0) {
            received_.Set();
            eventSet_ = true;
        } else {
            received_.Reset();
            eventSet_ = false;
        }
    }
}

bool LoopbackQueue::Append(std::unique_ptr<CANMsg> record) {
    SectionGuard guard(lock_);
    if (!open_.load(std::memory_order_relaxed) || records_.size() >= kLimit) return false;
    records_.push_back(std::move(record));
    count_.store(static_cast<uint32_t>(records_.size()), std::memory_order_relaxed);
    // Skipping the call leaves the event exactly as a second Set would: it is already set and
    // nobody is asleep on it.
    if (waiters_ > 0 || !eventSet_) {
        received_.Set();
        eventSet_ = true;
    }
    return true;
}

std::unique_ptr<CANMsg> LoopbackQueue::TakeOldest() {
    SectionGuard guard(lock_);
    if (records_.empty()) return nullptr;
    std::unique_ptr<CANMsg> oldest = std::move(records_.front());
    records_.pop_front();
    count_.store(static_cast<uint32_t>(records_.size()), std::memory_order_relaxed);
    return oldest;
}

void LoopbackQueue::Clear() {
    std::deque<std::unique_ptr<CANMsg>> discarded;
    SectionGuard guard(lock_);
    discarded.swap(records_);
    count_.store(0, std::memory_order_relaxed);
}

bool LoopbackQueue::WaitForRecord(uint32_t timeoutMs) {
    if (Count() >= 1) return true;
    uint64_t closes = 0;
    {
        // Checked and registered under the lock, so every later append and close sees this waiter.
        SectionGuard guard(lock_);
        if (!records_.empty()) return true;
        if (!open_.load(std::memory_order_relaxed)) return false;
        ++waiters_;
        closes = closes_;
    }
    const bool signalled = received_.Wait(timeoutMs) == eWaitSignalled;
    SectionGuard guard(lock_);
    --waiters_;
    if (closes != closes_) {
        if (released_ > 0) --released_;
        if (released_ > 0) {
            received_.Set();
            eventSet_ = true;
        } else if (signalled) {
            eventSet_ = false;
        }
        return false;
    }
    if (!signalled) return false;
    if (released_ > 0) {
        // The wake was meant for a receiver of before the last close: pass it on.
        received_.Set();
        eventSet_ = true;
    } else {
        received_.Reset();
        eventSet_ = false;
    }
    return true;
}

}  // namespace nuvarolink::brivel
