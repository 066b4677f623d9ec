// Transmit thread of an open FENTRA adapter: one request packet per pass, then as many waiting
// frame packets as the adapter is known to have room for, followed by a marker, in one USB write.
// The receive thread wakes it when the adapter's answers or reports make room.
#include <algorithm>
#include <chrono>
#include <vector>

#include "nuvarolink/D2xx.h"
#include "nuvarolink/FentraDriver.h"
#include "usb/driver/FentraBatch.h"
#include "usb/driver/FentraDriverInternal.h"
#include "usb/driver/FentraTransmitCredit.h"

namespace usblink = nuvaro::usblink;
namespace d2xx = nuvaro::d2xx;
using fentra::Guard;
using fentra::PacketBuffer;

namespace {

constexpr unsigned kWakeUpMs = 20;
constexpr size_t kAutoReconnectBacklog = 1000;
constexpr unsigned kBatchRetryPauseMs = 8;
constexpr int kAutoReconnectCode = 6;
// A marker's answer comes back within a few milliseconds; one missing for this long was lost
// (bytes read past the service threads), and the ledger starts afresh.
constexpr auto kMarkerLost = std::chrono::seconds(2);

// Writes the first request of the first non-empty request queue, if any. When more requests
// wait, the next pass follows at once, so a request of a later queue is not held up by a caller
// who keeps an earlier queue busy.
void SendOneRequest(FentraAdapter& a) {
    Guard command(*a.commandLock);
    for (auto& queue : a.requestQueues) {
        if (queue.empty()) continue;
        const PacketBuffer& p = *queue.front();
        const auto length = static_cast<uint32_t>(p.WireLength());
        uint32_t written = 0;
        {
            Guard usb(*a.usbLock);
            a.lastStatus = fentra::WriteNoted(a, p.bytes.data(), length, &written);
            if (a.lastStatus != d2xx::FT_OK || written < length) a.writeFailed = 1;
        }
        queue.pop_front();
        for (const auto& other : a.requestQueues) {
            if (!other.empty()) {
                a.transmitEvent->Set();
                break;
            }
        }
        return;
    }
}

// Takes up to `count` frame packets off the queue into the batch, each with its place in the
// sender's order (0 for a frame not written before).
void FillBatch(FentraAdapter& a, size_t count, std::vector<uint8_t>& batch, std::vector<uint64_t>& orders) {
    while (orders.size() < count) {
        Guard hold(*a.frameTransmitLock);
        if (a.frameTransmitQueue.empty()) return;
        std::unique_ptr<PacketBuffer> p = std::move(a.frameTransmitQueue.front());
        a.frameTransmitQueue.pop_front();
        if (!fentra::IsSendableFrame(p->bytes.data())) continue;
        batch.insert(batch.end(), p->bytes.begin(), p->bytes.begin() + p->WireLength());
        // A refused frame comes back as a transmit report and keeps its place.
        orders.push_back(p->Type() == usblink::kTransmitReport ? fentra::SendOrderOf(*p) : 0);
        ++a.framesSent;
    }
}

// Writes the batch under the USB lock (held by the caller); a short or failed write is retried
// once after a pause. What did not reach the adapter leaves the ledger without a bound; returns
// false then.
bool WriteBatch(FentraAdapter& a, const std::vector<uint8_t>& batch) {
    const auto length = static_cast<uint32_t>(batch.size());
    uint32_t written = 0;
    a.lastStatus = d2xx::FT_Write(a.handle, batch.data(), length, &written);
    if (a.lastStatus != d2xx::FT_IO_ERROR && written >= length) return true;
    if (written > length) written = length;
    a.usbLock->Unlock();
    nuvo_base::CThread::Sleep(kBatchRetryPauseMs);
    a.usbLock->Lock();
    const uint32_t rest = length - written;
    uint32_t again = 0;
    a.lastStatus = d2xx::FT_Write(a.handle, batch.data() + written, rest, &again);
    if (a.lastStatus != d2xx::FT_OK || again < rest) {
        a.writeFailed = 1;
        Guard credit(*a.creditLock);
        a.credit.LinkLost();
        return false;
    }
    return true;
}

// Empties the frame transmit queue when auto-reconnect is on and the backlog has grown past
// what a live adapter would leave; returns the frames waiting.
size_t WaitingFrames(FentraAdapter& a) {
    Guard hold(*a.frameTransmitLock);
    if (a.frameTransmitQueue.size() > kAutoReconnectBacklog && a.autoReconnect) {
        FENTRA_ErrorTable(kAutoReconnectCode);
        a.frameTransmitQueue.clear();
    }
    return a.frameTransmitQueue.size();
}

// Writes what the ledger allows: waiting frames up to the room the adapter is known to have, with
// a marker behind them, or a marker alone when the ledger waits for news. The ledger notes the
// write before the bytes go out, under the USB lock, so it sees the stream's own order and an
// answer can never arrive before its marker is noted. Returns false when the write failed.
bool SendFrames(FentraAdapter& a, size_t waiting, std::vector<uint8_t>& batch,
                std::vector<uint64_t>& orders) {
    batch.clear();
    orders.clear();
    Guard usb(*a.usbLock);
    {
        Guard credit(*a.creditLock);
        // While critical the thread waits for the ready report, which wakes it.
        const size_t room = a.transmitCritical ? 0 : a.credit.Room();
        if (waiting > 0 && room > 0)
            FillBatch(a, std::min(room, fentra::BatchSize(waiting, a.batchLimit)), batch, orders);
        if (batch.empty() && !a.credit.WantsMarker()) return true;
        batch.insert(batch.end(), fentra::kMarkerRequest.begin(), fentra::kMarkerRequest.end());
        a.credit.Written(batch, orders);
    }
    return WriteBatch(a, batch);
}

}  // namespace

namespace fentra {

int TransmitThreadMain(nuvo_base::CThreadInfo* info) {
    FentraAdapter& a = *static_cast<FentraAdapter*>(info->data);
    BindServiceThread(a);
    std::vector<uint8_t> batch;
    std::vector<uint64_t> orders;
    // Answers seen when the markers under way last made progress.
    uint64_t answers = 0;
    auto progressAt = std::chrono::steady_clock::now();
    while (!nuvo_base::ExitEventSignalled(info)) {
        Guard cycle(*a.transmitCycleLock);
        a.transmitEvent->Wait(kWakeUpMs);
        SendOneRequest(a);
        {
            Guard credit(*a.creditLock);
            const auto now = std::chrono::steady_clock::now();
            if (!a.credit.MarkerUnderWay() || a.credit.Answers() != answers) {
                answers = a.credit.Answers();
                progressAt = now;
            } else if (now - progressAt > kMarkerLost) {
                a.credit.LinkLost();
            }
        }
        // Reported outside the USB lock: the frames of a failed write are gone.
        if (!SendFrames(a, WaitingFrames(a), batch, orders))
            FENTRA_AdapterError(&a, "ERROR: USB write failed: up to %u frames lost",
                                static_cast<unsigned>(orders.size()));
    }
    return 0;
}

}  // namespace fentra
