// The LORNEX service thread, which polls the controller once a millisecond, and at once again
// while frames keep moving (error flags, receive buffers, transmit buffers, error counters), and
// the delivery thread, which hands received frames to the receive callback.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "parport/driver/LornexDriver.h"

namespace nuvarolink::lornex {
namespace {

constexpr unsigned kTickWaitMs = 50;  // a tick is due every millisecond; this only bounds a stall
constexpr int kBuffers = 3;
// The controller holds two received frames, about 2 ms of a fully loaded 125 kbit/s bus: a pass
// waiting for the next tick after a late one loses frames. So while frames move, the next pass
// follows at once, until the bus has been quiet this long (longer than a frame at 50 kbit/s).
constexpr auto kBusyLinger = std::chrono::milliseconds(3);
// The pause between such passes: far below the 0.2 ms two buffers last at 1 Mbit/s, yet it
// leaves the processor to the rest of the system (a spinning pass loop starves it).
constexpr auto kBusyPause = std::chrono::microseconds(50);
// A pass takes no more receive buffers in a row than this, so that transmitting goes on.
constexpr int kMaxReadsInARow = 8;

constexpr int32_t kCodeReceiveQueueFull = 11;
constexpr int32_t kCodeOrderUncertain = 12;
// The shortest frame with its intermission: no two frames end closer together on the bus.
constexpr uint32_t kShortestFrameBits = 47;
constexpr uint32_t kControllerClockHz = 20000000;

struct FlagReport {
    uint8_t bit;
    int32_t code;
    const char* text;
};

// In the order they are reported.
constexpr FlagReport kFlagReports[] = {
    {0x80, 1, "WARNING: LORNEX - Receive Buffer 1 Overflow Flag"},
    {0x40, 2, "WARNING: LORNEX - Receive Buffer 0 Overflow Flag"},
    {0x20, 3, "WARNING: LORNEX - Bus-Off Error Flag -> RESET"},
    {0x10, 4, "WARNING: LORNEX - Transmit Error-Passive Flag -> RESET"},
    {0x08, 5, "WARNING: LORNEX - Receive Error-Passive Flag -> RESET"},
    {0x04, 6, "WARNING: LORNEX - Transmit Error Warning Flag -> RESET"},
    {0x02, 7, "WARNING: LORNEX - Receive Error Warning Flag -> RESET"},
};
constexpr uint8_t kOverflowFlags = kEflgRxOvr[0] | kEflgRxOvr[1];
constexpr uint8_t kRecoveryFlags = 0x3E;

// The receive buffer holding the oldest frame, or -1 when both are empty. A frame goes into
// buffer 0 when it is empty and rolls over into buffer 1 while buffer 0 is full, so with both
// full, buffer 1 holds the older frame exactly when buffer 0 was freed after buffer 1 filled:
// the driver freed buffer 0 last, and no status read since showed buffer 1 empty. The status is
// read right after every freeing, so that nothing else can come in between.
int OldestBuffer(uint8_t status) {
    const bool full0 = status & kStatusRx0If;
    const bool full1 = status & kStatusRx1If;
    if (full0 && full1) return D().lastFreed == 0 ? 1 : 0;
    if (full0) return 0;
    return full1 ? 1 : -1;
}

// Buffer 1 found full by the status read right after buffer 0 was freed rolled over while
// buffer 0 was read, so it goes first. Two frames ending between the freeing and that status
// (one into buffer 0, the next rolling over) would look the same; that cannot happen within
// the few port accesses of a status read, only when the thread stalls there (is pre-empted)
// for longer than a shortest frame. Such a stall with both buffers full is counted and
// reported, not guessed silently: the order taken may then be wrong.
void CheckStallAfterFreeingBufferZero(uint8_t status) {
    auto& d = D();
    if ((status & (kStatusRx0If | kStatusRx1If)) != (kStatusRx0If | kStatusRx1If)) return;
    const auto shortestFrame = std::chrono::nanoseconds(
        uint64_t{kShortestFrameBits} * BitTimeNs(d.cnf[0], d.cnf[1], d.cnf[2], kControllerClockHz));
    if (std::chrono::steady_clock::now() - d.freedAt > shortestFrame) ++d.orderUncertain;
}

// Takes frames out of the controller, oldest first, until it holds none; returns the last status.
uint8_t ReceiveInArrivalOrder(uint8_t status, int& moved) {
    for (int reads = 0; reads < kMaxReadsInARow; ++reads) {
        const int buffer = OldestBuffer(status);
        if (buffer < 0) break;
        ReceiveIntoQueue(buffer);
        ++moved;
        status = ReadStatus();
        if (buffer == 0) CheckStallAfterFreeingBufferZero(status);
    }
    return status;
}

void ReportUncertainOrder() {
    auto& d = D();
    if (d.orderUncertain == d.orderUncertainReported) return;
    d.orderUncertainReported = d.orderUncertain;
    char text[96];
    std::snprintf(text, sizeof text, "WARNING: LORNEX - Receive Order Uncertain, count %" PRIu64,
                  d.orderUncertain);
    Log(kCodeOrderUncertain, text);
}

void ReportDroppedFrames() {
    auto& d = D();
    uint64_t dropped = 0;
    {
        std::lock_guard lock(d.queueLock);
        dropped = d.rxDropped;
    }
    if (dropped == d.rxDroppedReported) return;
    d.rxDroppedReported = dropped;
    char text[96];
    std::snprintf(text, sizeof text, "WARNING: LORNEX - Receive Queue Full, %" PRIu64 " frames dropped",
                  dropped);
    Log(kCodeReceiveQueueFull, text);
}

bool Peek(MCPMsg& out) {
    auto& d = D();
    std::lock_guard lock(d.queueLock);
    if (d.txQueue.empty()) return false;
    out = d.txQueue.front();
    return true;
}

void PopFront() {
    auto& d = D();
    std::lock_guard lock(d.queueLock);
    if (d.txQueue.empty()) return;
    d.txQueue.pop_front();
    d.txCount.store(static_cast<uint32_t>(d.txQueue.size()));
}

}  // namespace

// The controller sends its pending buffer of highest priority first (TXB0 over TXB1 over TXB2).
// A frame therefore goes only into a buffer with no lower-priority buffer still pending, since
// that one holds an older frame it would overtake; within a pass buffers are filled from the
// highest priority down. Frames thus leave in the order they were queued.
int EmptyTransmitQueueIntoController(uint8_t status) {
    bool pending[kBuffers];
    int loaded = 0;
    for (int b = 0; b < kBuffers; ++b) pending[b] = (status & kStatusTxReq[b]) != 0;
    for (int b = 0; b < kBuffers; ++b) {
        bool olderBelow = false;
        for (int lower = b; lower < kBuffers; ++lower) olderBelow = olderBelow || pending[lower];
        if (olderBelow) continue;
        MCPMsg record;
        if (!Peek(record)) break;
        const auto* image = reinterpret_cast<const uint8_t*>(&record);
        LoadTransmitBuffer(b, image, kImageHeader + (record.DLC & 0x0F));
        RequestToSend(b);
        PopFront();
        pending[b] = true;
        ++loaded;
    }
    return loaded;
}

bool ServicePass() {
    auto& d = D();
    std::lock_guard lock(d.spi);
    const uint8_t flags = ReadRegister(kRegEflg);
    for (const auto& r : kFlagReports) {
        if (flags & r.bit) Log(r.code, r.text);
    }
    if (flags & kOverflowFlags) ClearBits(kRegEflg, kOverflowFlags);
    const bool recover = (flags & kRecoveryFlags) != 0;

    int moved = 0;
    const uint8_t status = ReceiveInArrivalOrder(ReadStatus(), moved);
    if (!d.passive.load() && !recover && d.txCount.load() > 0)
        moved += EmptyTransmitQueueIntoController(status);
    ReceiveInArrivalOrder(ReadStatus(), moved);

    if (recover) {
        // Frames already received are sound; only the controller and the frames still to send
        // are reset.
        FullSetup(d.speed.load(), false, KeepReceived::kYes);
        ReceiveInArrivalOrder(ReadStatus(), moved);
    }
    if (d.readTec.load()) d.tec.store(ReadRegister(kRegTec));
    if (d.readRec.load()) d.rec.store(ReadRegister(kRegRec));
    ReportDroppedFrames();
    ReportUncertainOrder();
    return moved > 0;
}

int ServiceThreadMain(nuvo_base::CThreadInfo* info) {
    using Clock = std::chrono::steady_clock;
    auto& d = D();
    Clock::time_point lastMoved{};
    while (!nuvo_base::ExitEventSignalled(info) && d.serviceRunning.load()) {
        if (Clock::now() - lastMoved < kBusyLinger) {
            std::this_thread::sleep_for(kBusyPause);
        } else if (d.serviceTimer->WaitForTimerEvent(kTickWaitMs) != eWaitSignalled) {
            continue;
        }
        if (!d.serviceRunning.load()) break;
        if (ServicePass()) lastMoved = Clock::now();
    }
    return 0;
}

// Hands over every waiting record per tick: a busy bus brings several frames a millisecond.
int DeliveryThreadMain(nuvo_base::CThreadInfo* info) {
    auto& d = D();
    while (!nuvo_base::ExitEventSignalled(info) && d.deliveryRunning.load()) {
        if (d.deliveryTimer->WaitForTimerEvent(kTickWaitMs) != eWaitSignalled) continue;
        while (d.deliveryRunning.load()) {
            std::unique_ptr<MCPMsg> record;
            {
                std::lock_guard lock(d.queueLock);
                if (d.rxQueue.empty()) break;
                record = std::move(d.rxQueue.front());
                d.rxQueue.pop_front();
                d.rxCount.store(static_cast<uint32_t>(d.rxQueue.size()));
            }
            if (LornexReceiveCallback cb = d.receive.load()) cb(record.get());
        }
    }
    return 0;
}

}  // namespace nuvarolink::lornex
