// Transmit thread of an open FENTRA adapter: one request packet per pass, then as many waiting
// frame packets as the adapter can take, in one USB write. While frames wait and the adapter is
// full, the thread wakes again as soon as room for a few frames has opened up on the bus.
#include <algorithm>
#include <thread>
#include <vector>

#include "nuvarolink/D2xx.h"
#include "nuvarolink/FentraDriver.h"
#include "usb/driver/FentraBatch.h"
#include "usb/driver/FentraDriverInternal.h"
#include "usb/driver/FentraTransmitWindow.h"

namespace usblink = nuvaro::usblink;
namespace d2xx = nuvaro::d2xx;
using fentra::Guard;
using fentra::PacketBuffer;

namespace {

constexpr unsigned kWakeUpMs = 20;
constexpr size_t kAutoReconnectBacklog = 1000;
constexpr unsigned kBatchRetryPauseMs = 8;
constexpr int kAutoReconnectCode = 6;
// Before a set-up the bit rate is unknown: assume the fastest, so the adapter's reports brake.
constexpr uint32_t kFallbackBitTimeNs = 1000;
// While the adapter is full the thread waits for room for a third of the window (at least one
// frame), so it writes a few frames at a time and the buffer never runs dry in between.
constexpr size_t kRefillParts = 3;
// Frames logged after their write; a refusal comes back within a few milliseconds.
constexpr size_t kWrittenLog = 4096;
// Frames the adapter reports but the thread did not count are taken to be as long as the last one
// written; before the first, as an extended frame with 8 data bytes and many stuff bits.
constexpr uint32_t kLongFrameBits = 160;

using WindowClock = fentra::TransmitWindow::Clock;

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
            a.lastStatus = d2xx::FT_Write(a.handle, p.bytes.data(), length, &written);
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

// Takes up to `count` frame packets off the queue into the batch, notes each one's time on the
// wire, and logs it with its place in the sender's order before it is written, so that a refusal
// finds it.
void FillBatch(FentraAdapter& a, size_t count, uint64_t& nextOrder, std::vector<uint8_t>& batch,
               std::vector<uint32_t>& bits) {
    for (size_t placed = 0; placed < count;) {
        Guard hold(*a.frameTransmitLock);
        if (a.frameTransmitQueue.empty()) return;
        std::unique_ptr<PacketBuffer> p = std::move(a.frameTransmitQueue.front());
        a.frameTransmitQueue.pop_front();
        if (!fentra::IsSendableFrame(p->bytes.data())) continue;
        batch.insert(batch.end(), p->bytes.begin(), p->bytes.begin() + p->WireLength());
        // A refused frame comes back as a transmit report: kind byte, then the frame.
        const bool refused = p->Type() == usblink::kTransmitReport;
        const size_t skip = refused ? 1 : 0;
        FentraAdapter::WrittenFrame w;
        w.order = refused ? fentra::SendOrderOf(*p) : nextOrder++;
        w.length = static_cast<uint8_t>(p->DataLength() > skip ? p->DataLength() - skip : 0);
        std::copy_n(p->bytes.begin() + usblink::kHeaderSize + skip, w.length, w.body.begin());
        a.writtenFrames.push_back(w);
        if (a.writtenFrames.size() > kWrittenLog) a.writtenFrames.pop_front();
        bits.push_back(fentra::BodyWireBits(w.body.data()));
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
    std::vector<uint32_t> bits;
    TransmitWindow window;
    uint32_t readySeen = a.readyReports, refusalsSeen = a.transmitRequeues;
    uint32_t lastFrameBits = kLongFrameBits;
    uint64_t nextOrder = 1;
    {
        Guard hold(*a.frameTransmitLock);
        a.writtenFrames.clear();
    }
    // While frames wait for room in the adapter: how long until there is some.
    bool waitForRoom = false;
    WindowClock::duration roomIn{};
    while (!nuvo_base::ExitEventSignalled(info)) {
        Guard cycle(*a.transmitCycleLock);
        if (waitForRoom)
            std::this_thread::sleep_for(roomIn);
        else
            a.transmitEvent->Wait(kWakeUpMs);
        waitForRoom = false;
        SendOneRequest(a);

        const uint32_t bitTime = a.bitTimeNs ? a.bitTimeNs.load() : kFallbackBitTimeNs;
        const size_t limit = WindowFrames(a.criticalLimit);
        const auto frameTime = std::chrono::nanoseconds(uint64_t{bitTime} * lastFrameBits);
        auto now = WindowClock::now();
        if (const uint32_t ready = a.readyReports; ready != readySeen) {
            readySeen = ready;
            window.Holds(a.readyLimit, frameTime, now);
        }
        if (const uint32_t refusals = a.transmitRequeues; refusals != refusalsSeen) {
            refusalsSeen = refusals;
            window.Holds(limit, frameTime, now);  // full: nothing more until frames have left
        }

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
        // While critical the thread waits for the ready report, which wakes it.
        if (waiting == 0 || a.transmitCritical) continue;
        const size_t room = window.Room(limit, now);
        const size_t chunk = std::min(waiting, std::max<size_t>(1, limit / kRefillParts));
        if (room == 0) {
            waitForRoom = true;
            roomIn = window.UntilRoom(limit, chunk, now);
            continue;
        }
        batch.clear();
        bits.clear();
        FillBatch(a, std::min(room, BatchSize(waiting, a.batchLimit)), nextOrder, batch, bits);
        if (batch.empty()) continue;
        WriteBatch(a, batch);
        now = WindowClock::now();
        for (const uint32_t b : bits) window.Written(std::chrono::nanoseconds(uint64_t{bitTime} * b), now);
        lastFrameBits = bits.back();
        if (waiting > bits.size()) {
            waitForRoom = true;
            roomIn = window.UntilRoom(limit, std::min(waiting - bits.size(), chunk), now);
        }
    }
    return 0;
}

}  // namespace fentra
