// The GALDIR frame queue: bounded FIFO, age stamps, and readers released by close.
#include "ethernet/GaldirFrameQueue.h"

#include <algorithm>

namespace {
// Time-out value meaning that WaitForFrame waits without a limit.
constexpr uint32_t kNoTimeLimit = 0xFFFFFFFF;
}

GaldirFrameQueue::~GaldirFrameQueue() {
    std::unique_lock<std::mutex> lock(waitMutex_);
    // WaitForFrame notifies when its last waiter leaves, so destruction does not free the mutex
    // under a reader.
    changed_.wait(lock, [this] { return waiting_ == 0; });
}

bool GaldirFrameQueue::Push(const CANMsg& frame, uint32_t limit, Clock::time_point now) {
    // A limit of 0 refuses every frame.
    if (frames_.size() >= limit) return false;
    frames_.push_back({frame, now});
    Counted();
    return true;
}

bool GaldirFrameQueue::TakeFront(CANMsg& out) {
    if (frames_.empty()) return false;
    out = frames_.front().frame;
    frames_.pop_front();
    Counted();
    return true;
}

size_t GaldirFrameQueue::CopyFront(CANMsg* out, size_t n) const {
    n = std::min(n, frames_.size());
    for (size_t i = 0; i < n; ++i) out[i] = frames_[i].frame;
    return n;
}

void GaldirFrameQueue::PopFront(size_t n) {
    n = std::min(n, frames_.size());
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(n));
    Counted();
}

size_t GaldirFrameQueue::DropQueuedBefore(Clock::time_point oldestKept) {
    size_t n = 0;
    while (n < frames_.size() && frames_[n].queuedAt < oldestKept) ++n;
    PopFront(n);
    return n;
}

void GaldirFrameQueue::Clear() {
    frames_.clear();
    Counted();
}

void GaldirFrameQueue::NotifyArrival() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        ++arrivals_;
    }
    changed_.notify_all();
}

bool GaldirFrameQueue::WaitForFrame(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    const auto queued = [this] { return count_.load() > 0; };
    // A closed adapter receives nothing more: waiting on it would never end.
    if (!open_ || queued()) return queued();
    // These snapshots let an arrival or close be seen even if the notify came before this thread
    // waited again.
    const uint64_t arrivalsSeen = arrivals_;
    const uint64_t closesSeen = closes_;
    const auto done = [&] { return queued() || arrivals_ != arrivalsSeen || closes_ != closesSeen; };
    ++waiting_;
    if (timeoutMs == kNoTimeLimit)
        changed_.wait(lock, done);
    else
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    --waiting_;
    // A close without an arrival gives false. An arrival counts even if another reader has already
    // taken that frame.
    const bool got = queued() || arrivals_ != arrivalsSeen;
    if (waiting_ == 0) changed_.notify_all();
    return got;
}

void GaldirFrameQueue::SetOpen(bool open) {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // Counted only on an open-to-closed change, so a repeated close wakes no one.
        if (open_ && !open) ++closes_;
        open_ = open;
    }
    changed_.notify_all();
}
