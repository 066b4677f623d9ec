// One of a GALDIR record's two frame queues: a FIFO with a limit, each frame stamped with the
// time it was queued, and the readers that wait for it to fill. The record's lock for the queue
// is held around every call except Count and the reader calls, which lock for themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "nuvarolink/CANMsg.h"

class GaldirFrameQueue {
public:
    using Clock = std::chrono::steady_clock;

    GaldirFrameQueue() = default;
    // Waits for readers still on their way out of a wait (the record closes before it goes).
    ~GaldirFrameQueue();
    GaldirFrameQueue(const GaldirFrameQueue&) = delete;
    GaldirFrameQueue& operator=(const GaldirFrameQueue&) = delete;

    // False, and nothing queued, when the queue already holds `limit` frames.
    bool Push(const CANMsg& frame, uint32_t limit, Clock::time_point now);
    bool TakeFront(CANMsg& out);
    // Copies up to `n` frames from the front, oldest first; returns how many.
    size_t CopyFront(CANMsg* out, size_t n) const;
    void PopFront(size_t n);
    // Drops the frames queued before `oldestKept`, all at the front; returns how many.
    size_t DropQueuedBefore(Clock::time_point oldestKept);
    void Clear();
    size_t Size() const { return frames_.size(); }
    // Read without the lock.
    uint32_t Count() const { return count_.load(); }

    // Readers. Wakes them after frames were queued.
    void NotifyArrival();
    // True as soon as a frame is queued; false on time-out (0xFFFFFFFF: none), at once while the
    // adapter is closed, and when it is closed during the wait.
    bool WaitForFrame(uint32_t timeoutMs);
    // Open lets readers wait; closing releases every waiting reader.
    void SetOpen(bool open);

private:
    struct Queued {
        CANMsg frame;
        Clock::time_point queuedAt;
    };
    void Counted() { count_.store(static_cast<uint32_t>(frames_.size())); }

    std::deque<Queued> frames_;
    std::atomic<uint32_t> count_{0};
    std::mutex waitMutex_;
    std::condition_variable changed_;
    uint64_t arrivals_ = 0;  // guarded by waitMutex_, as the two below
    uint64_t closes_ = 0;
    uint32_t waiting_ = 0;
    bool open_ = false;
};
