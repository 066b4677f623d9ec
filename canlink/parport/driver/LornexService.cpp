// The LORNEX service thread, which polls the controller once a millisecond (error flags,
// receive buffers, transmit buffers, error counters), and the delivery thread, which hands
// received frames to the receive callback.
#include "parport/driver/LornexDriver.h"

namespace nuvarolink::lornex {
namespace {

constexpr unsigned kTickWaitMs = 50;  // a tick is due every millisecond; this only bounds a stall
constexpr int kBuffers = 3;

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

void ReceiveFlagged(uint8_t status, bool buffer1) {
    if (status & kStatusRx0If) ReceiveIntoQueue(0);
    if (buffer1 && (status & kStatusRx1If)) ReceiveIntoQueue(1);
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
void EmptyTransmitQueueIntoController(uint8_t status) {
    bool pending[kBuffers];
    for (int b = 0; b < kBuffers; ++b) pending[b] = (status & kStatusTxReq[b]) != 0;
    for (int b = 0; b < kBuffers; ++b) {
        bool olderBelow = false;
        for (int lower = b; lower < kBuffers; ++lower) olderBelow = olderBelow || pending[lower];
        if (olderBelow) continue;
        MCPMsg record;
        if (!Peek(record)) return;
        const auto* image = reinterpret_cast<const uint8_t*>(&record);
        LoadTransmitBuffer(b, image, kImageHeader + (record.DLC & 0x0F));
        RequestToSend(b);
        PopFront();
        pending[b] = true;
    }
}

void ServicePass() {
    auto& d = D();
    std::lock_guard lock(d.spi);
    const uint8_t flags = ReadRegister(kRegEflg);
    for (const auto& r : kFlagReports) {
        if (flags & r.bit) Log(r.code, r.text);
    }
    if (flags & kOverflowFlags) ClearBits(kRegEflg, kOverflowFlags);
    const bool recover = (flags & kRecoveryFlags) != 0;

    ReceiveFlagged(ReadStatus(), true);
    const uint8_t statusB = ReadStatus();
    ReceiveFlagged(statusB, false);
    if (!d.passive.load() && !recover && d.txCount.load() > 0) EmptyTransmitQueueIntoController(statusB);
    ReceiveFlagged(ReadStatus(), true);

    if (recover) {
        // Frames already received are sound; only the controller and the frames still to send
        // are reset.
        FullSetup(d.speed.load(), false, KeepReceived::kYes);
        ReceiveFlagged(ReadStatus(), true);
    }
    if (d.readTec.load()) d.tec.store(ReadRegister(kRegTec));
    if (d.readRec.load()) d.rec.store(ReadRegister(kRegRec));
}

int ServiceThreadMain(nuvo_base::CThreadInfo* info) {
    auto& d = D();
    while (!nuvo_base::ExitEventSignalled(info) && d.serviceRunning.load()) {
        if (d.serviceTimer->WaitForTimerEvent(kTickWaitMs) != eWaitSignalled) continue;
        if (!d.serviceRunning.load()) break;
        ServicePass();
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
