// The GALDIR service threads: the watchdog that connects and reconnects, the send thread that
// batches queued frames into packets, and the receive thread that cuts the connection's bytes
// into packets and hands them to the record.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "core/LocalTimeOfDay.h"
#include "ethernet/GaldirDriverInternal.h"
#include "nuvarolink/BitRate.h"
#include "nuvarolink/GaldirPacket.h"
#include "nuvo_net/SocketClient.h"

namespace nuvaro::galdir {

namespace {

constexpr unsigned kWatchdogPeriodMs = 500;
constexpr int32_t kNotYetConnected = 255;
constexpr int32_t kCheckCounterLimit = 10;
constexpr unsigned kPollPauseMs = 1;
// An idle send thread wakes on a queued frame; this only bounds each wait.
constexpr unsigned kSendIdleWaitMs = 10;

// Library-wide, shown in "STATUS PACKET %d"; several receive threads count into it.
std::atomic<int32_t> gStatusPacketCount{0};

GaldirAdapter& RecordOf(nuvo_base::CThreadInfo* info) { return *static_cast<GaldirAdapter*>(info->data); }

// Lowers the counter by one, or sets it to zero, but only while it is above 0.
void LowerCounter(std::atomic<int32_t>& counter, bool toZero) {
    int32_t v = counter.load();
    while (v > 0 && !counter.compare_exchange_weak(v, toZero ? 0 : v - 1)) {
    }
}

// Counts frames the full receive queue could not take and reports the start and the end of
// each overflow, so that a reader that fell behind learns how much it missed.
void NoteReceiveOverflow(GaldirAdapter& a, uint32_t dropped) {
    GaldirDriverState& d = *a.driver;
    if (dropped > 0) {
        a.receiveOverflows.fetch_add(dropped);
        d.receiveOverflowLost += dropped;
        if (!d.receiveOverflowing) Report(a, "GALDIR receive queue full: frames lost");
        d.receiveOverflowing = true;
    } else if (d.receiveOverflowing) {
        char text[64];
        std::snprintf(text, sizeof text, "GALDIR receive queue overflow: %u frames lost",
                      d.receiveOverflowLost);
        Report(a, text);
        d.receiveOverflowing = false;
        d.receiveOverflowLost = 0;
    }
}

void QueueReceived(GaldirAdapter& a, std::span<const uint8_t> packet, uint8_t count) {
    const auto now = nuvarolink::LocalTimeOfDay();
    const auto queuedAt = GaldirFrameQueue::Clock::now();
    const uint32_t limit = a.receiveLimit.load();
    uint32_t dropped = 0;
    a.receiveLock.Lock();
    // Records in the order the adapter wrote them, which is the order they crossed the bus.
    // Once the queue is full, the later frames are the ones lost: what is queued stays in order.
    for (size_t k = 0; k < count; ++k) {
        CANMsg m = ReadFrameRecord(packet.data() + kFrameRecordsOffset + kFrameRecordSize * k);
        m.Hour = now.hour;
        m.Minute = now.minute;
        m.Second = now.second;
        m.Millisecond = now.millisecond;
        if (!a.receiveQueue->Push(m, limit, queuedAt)) ++dropped;
    }
    a.receiveLock.Unlock();
    NoteReceiveOverflow(a, dropped);
    a.receiveQueue->NotifyArrival();
}

void StoreStatus(GaldirAdapter& a, const StatusBlock& s) {
    a.tec.store(s.tec);
    a.rec.store(s.rec);
    a.rst.store(s.rst);
    a.statusByte12.store(s.byte12);
    a.statusByte13.store(s.byte13);
    a.statusValue14.store(s.value14);
    a.statusValue16.store(s.value16);
    a.statusByte18.store(s.byte18);
    a.statusReports.fetch_add(1, std::memory_order_release);
}

void StoreSettings(GaldirAdapter& a, const Settings& s) {
    a.receiveLock.Lock();
    std::copy(s.firstAddress.begin(), s.firstAddress.end(), a.settingsAddress);
    std::copy(s.secondAddress.begin(), s.secondAddress.end(), a.settingsAddress + 4);
    std::copy(s.sixByteAddress.begin(), s.sixByteAddress.end(), a.settingsAddress + 8);
    a.settingsFlag = s.flag != 0;
    a.settingsBitRate = Int2CANSpeed(s.bitRateIndex);
    a.settingsNumber = s.number;
    a.settingsByte10 = s.byte10;
    a.settingsFinalByte = s.finalByte;
    a.receiveLock.Unlock();
    a.settingsReports.fetch_add(1, std::memory_order_release);
}

void ReportInconsistent(GaldirAdapter& a) { Report(a, "Inconsistent GALDIR TCP data !"); }

}  // namespace

void DropExpiredTransmitFrames(GaldirAdapter& a) {
    const uint32_t maxAgeMs = a.transmitMaxAgeMs.load();
    const auto oldestKept = GaldirFrameQueue::Clock::now() - std::chrono::milliseconds(maxAgeMs);
    a.transmitLock.Lock();
    const size_t dropped = a.transmitQueue->DropQueuedBefore(oldestKept);
    a.transmitLock.Unlock();
    if (dropped == 0) return;
    a.transmitExpired.fetch_add(static_cast<uint32_t>(dropped));
    char text[80];
    std::snprintf(text, sizeof text, "GALDIR transmit queue: %zu frames older than %u ms dropped", dropped,
                  maxAgeMs);
    Report(a, text);
}

void DispatchPacket(GaldirAdapter& a, std::span<const uint8_t> packet) {
    const Received r = Interpret(packet);
    switch (r.kind) {
        case Received::Kind::kFrames:
            LowerCounter(a.checkCounter, false);
            QueueReceived(a, packet, r.frameCount);
            break;
        case Received::Kind::kStatus: {
            const auto ack = BuildStatusAcknowledge(r.number);
            SendPacket(a, ack.data(), ack.size());
            LowerCounter(a.checkCounter, true);
            char text[40];
            std::snprintf(text, sizeof text, "STATUS PACKET %d", gStatusPacketCount.fetch_add(1));
            Report(a, text);
            if (r.hasStatusBlock) StoreStatus(a, r.status);
            break;
        }
        case Received::Kind::kSettings: StoreSettings(a, r.settings); break;
        case Received::Kind::kInconsistent: ReportInconsistent(a); break;
        case Received::Kind::kIgnored: break;
    }
}

int WatchdogThreadMain(nuvo_base::CThreadInfo* info) {
    GaldirAdapter& a = RecordOf(info);
    GaldirGate& gate = a.driver->gate;
    while (!nuvo_base::ExitEventSignalled(info)) {
        if (!gate.EnterCycle()) break;
        // Also while no connection stands: frames waiting for one are not kept past their age.
        DropExpiredTransmitFrames(a);
        if (a.checkCounter.load() == kNotYetConnected) {
            DisconnectProcedure(a);
            if (!gate.Stopping()) ConnectionProcedure(a);
        } else if (a.checkCounter.fetch_add(1) + 1 > kCheckCounterLimit) {
            Report(a, "Check counter > 10, connection lost.");
            a.checkCounter.store(0);
            DisconnectProcedure(a);
            if (!gate.Stopping()) ConnectionProcedure(a);
        }
        gate.Leave();
        if (!gate.SleepUnlessStopping(kWatchdogPeriodMs)) break;
    }
    return 0;
}

int SendThreadMain(nuvo_base::CThreadInfo* info) {
    GaldirAdapter& a = RecordOf(info);
    GaldirFrameQueue& q = *a.transmitQueue;
    nuvo_base::CEvent& wake = a.driver->transmitWake;
    std::array<uint8_t, kMaxFramePacket> packet{};
    std::array<CANMsg, kMaxFramesPerPacket> batch{};
    while (!nuvo_base::ExitEventSignalled(info)) {
        if (q.Count() > 0) DropExpiredTransmitFrames(a);
        bool sent = false;
        a.transmitLock.Lock();
        if (q.Size() > 0 && a.connection != nullptr) {
            const size_t n = q.CopyFront(batch.data(), kMaxFramesPerPacket);
            const size_t length = BuildFramePacket(packet.data(), std::span(batch.data(), n));
            // Frames leave the queue only once they are on their way: a failed write or a
            // reconnection loses none.
            sent = a.connection->TCPSend(packet.data(), static_cast<int>(length));
            if (sent) q.PopFront(n);
        }
        const bool waiting = q.Size() > 0;
        a.transmitLock.Unlock();
        if (sent) continue;  // a backlog goes out batch after batch
        // Frames that could not go out are tried again shortly; an empty queue waits for the
        // next frame (a wake-up queued meanwhile is kept by the event).
        if (waiting)
            nuvo_base::CThread::Sleep(kPollPauseMs);
        else
            wake.Wait(kSendIdleWaitMs);
    }
    return 0;
}

int ReceiveThreadMain(nuvo_base::CThreadInfo* info) {
    GaldirAdapter& a = RecordOf(info);
    // Set before this thread started and replaced only after it has stopped.
    SocketClient& client = *a.connection;
    PacketFramer framer;
    while (!nuvo_base::ExitEventSignalled(info)) {
        const int n =
            client.TCPReceiveMessage(framer.WritePosition(), static_cast<unsigned>(framer.Wanted()));
        if (n < 0) {
            client.SetTCPReady(false);
            framer.Reset();
        }
        if (n <= 0) {
            // A ready connection has already waited its poll time for bytes; pausing on top
            // would only delay the next packet.
            if (!client.IsTCPReady()) nuvo_base::CThread::Sleep(kPollPauseMs);
            continue;
        }
        if (!client.IsTCPReady()) {
            framer.Reset();
            continue;
        }
        switch (framer.Commit(static_cast<size_t>(n))) {
            case PacketFramer::Event::kInconsistent: ReportInconsistent(a); break;
            case PacketFramer::Event::kPacket: DispatchPacket(a, framer.Packet()); break;
            case PacketFramer::Event::kNone: break;
        }
    }
    return 0;
}

}  // namespace nuvaro::galdir

bool GaldirGate::EnterCycle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || (!paused_ && !busy_); });
    if (stopping_) return false;
    busy_ = true;
    return true;
}

void GaldirGate::EnterProcedure() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    busy_ = true;
}

void GaldirGate::Leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }
    changed_.notify_all();
}

void GaldirGate::SetPaused(bool paused) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = paused;
    }
    changed_.notify_all();
}

void GaldirGate::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

void GaldirGate::Rearm() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    paused_ = false;
}

bool GaldirGate::Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

bool GaldirGate::SleepUnlessStopping(unsigned ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}
