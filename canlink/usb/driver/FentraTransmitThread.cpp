// Transmit thread of an open FENTRA adapter: one request packet per pass, then the waiting
// frame packets in one USB write.
#include <vector>

#include "nuvarolink/D2xx.h"
#include "nuvarolink/FentraDriver.h"
#include "usb/driver/FentraBatch.h"
#include "usb/driver/FentraDriverInternal.h"

namespace usblink = nuvaro::usblink;
namespace d2xx = nuvaro::d2xx;
using fentra::Guard;
using fentra::PacketBuffer;

namespace {

constexpr unsigned kWakeUpMs = 20;
constexpr size_t kAutoReconnectBacklog = 1000;
constexpr unsigned kBatchRetryPauseMs = 8;
constexpr int kAutoReconnectCode = 6;

// Writes the first request of the first non-empty request queue, if any.
void SendOneRequest(FentraAdapter& a) {
    Guard command(*a.commandLock);
    for (auto& queue : a.requestQueues) {
        if (queue.empty()) continue;
        const PacketBuffer& p = *queue.front();
        const auto length = static_cast<uint32_t>(p.WireLength());
        uint32_t written = 0;
        {
            Guard usb(*a.usbLock);
            a.lastStatus = d2xx::FT_Write(a.handle, p.bytes.data(), length, &written);
            if (a.lastStatus != d2xx::FT_OK || written < length) a.writeFailed = 1;
        }
        queue.pop_front();
        return;
    }
}

// Takes up to `count` frame packets off the queue into the batch; returns frames placed.
void FillBatch(FentraAdapter& a, size_t count, std::vector<uint8_t>& batch) {
    for (size_t placed = 0; placed < count;) {
        std::unique_ptr<PacketBuffer> p;
        {
            Guard hold(*a.frameTransmitLock);
            if (a.frameTransmitQueue.empty()) return;
            p = std::move(a.frameTransmitQueue.front());
            a.frameTransmitQueue.pop_front();
        }
        if (!fentra::isSendableFrame(p->bytes.data())) continue;
        batch.insert(batch.end(), p->bytes.begin(), p->bytes.begin() + p->WireLength());
        ++a.framesSent;
        ++placed;
    }
}

void WriteBatch(FentraAdapter& a, const std::vector<uint8_t>& batch) {
    const auto length = static_cast<uint32_t>(batch.size());
    Guard usb(*a.usbLock);
    uint32_t written = 0;
    a.lastStatus = d2xx::FT_Write(a.handle, batch.data(), length, &written);
    if (a.lastStatus != d2xx::FT_IO_ERROR && written >= length) return;
    if (written > length) written = length;
    a.usbLock->Unlock();
    nuvo_base::CThread::Sleep(kBatchRetryPauseMs);
    a.usbLock->Lock();
    const uint32_t rest = length - written;
    uint32_t again = 0;
    a.lastStatus = d2xx::FT_Write(a.handle, batch.data() + written, rest, &again);
    if (a.lastStatus != d2xx::FT_OK || again < rest) a.writeFailed = 1;
}

}  // namespace

namespace fentra {

int TransmitThreadMain(nuvo_base::CThreadInfo* info) {
    FentraAdapter& a = *static_cast<FentraAdapter*>(info->data);
    BindServiceThread(a);
    std::vector<uint8_t> batch;
    while (!nuvo_base::ExitEventSignalled(info)) {
        a.transmitEvent->Wait(kWakeUpMs);
        SendOneRequest(a);

        size_t waiting = 0;
        {
            Guard hold(*a.frameTransmitLock);
            waiting = a.frameTransmitQueue.size();
            if (waiting > kAutoReconnectBacklog && a.autoReconnect) {
                FENTRA_ErrorTable(kAutoReconnectCode);
                a.frameTransmitQueue.clear();
                waiting = 0;
            }
        }
        if (waiting == 0 || a.transmitCritical) continue;
        batch.clear();
        FillBatch(a, batchSize(waiting, a.batchLimit), batch);
        if (!batch.empty()) WriteBatch(a, batch);
    }
    return 0;
}

}  // namespace fentra
