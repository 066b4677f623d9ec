// Receive thread of an open FENTRA adapter: reads what the adapter sends, parses it into link
// packets and hands each packet to its answer queue, the receive queue or the reports.
#include <algorithm>
#include <chrono>
#include <memory>

#include "nuvarolink/D2xx.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvo_base/Event.h"
#include "usb/UsbLinkParser.h"
#include "core/LocalTimeOfDay.h"
#include "usb/driver/FentraDriverInternal.h"
#include "usb/driver/FentraTransmitCredit.h"

namespace usblink = nuvaro::usblink;
namespace d2xx = nuvaro::d2xx;
using fentra::Guard;
using fentra::PacketBuffer;

namespace {

constexpr unsigned kDataWaitMs = 10;
constexpr uint32_t kConsecutiveReadsBeforePause = 20;
constexpr uint32_t kResyncEvery = 5;  // framing errors 4, 9, 14, ... trigger a resynchronisation
constexpr unsigned kResyncSettleMs = 20;

usblink::ReceptionTime LocalTimeNow() {
    const nuvarolink::TimeOfDay now = nuvarolink::LocalTimeOfDay();
    usblink::ReceptionTime t;
    t.hour = now.hour;
    t.minute = now.minute;
    t.second = now.second;
    t.millisecond = now.millisecond;
    return t;
}

// Empties the USB input and puts the adapter's link back into step. The control packets go to
// this thread's own adapter, whichever adapter the caller has selected meanwhile.
void Resynchronise(FentraAdapter& a, usblink::UsbLinkParser& parser) {
    a.readCount = 0;
    a.readPosition = 0;
    parser.Reset();
    {
        Guard hold(*a.usbLock);
        d2xx::FT_StopInTask(a.handle);
        d2xx::FT_Purge(a.handle, d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX);
        fentra::LinkPurged(a);
        d2xx::FT_RestartInTask(a.handle);
    }
    nuvo_base::CThread::Sleep(kResyncSettleMs);
    for (int i = 0; i < 3; ++i) fentra::QueueControl(a, usblink::kLinkModeConfigure);
    fentra::QueueControl(a, usblink::kLinkModeRunning);
}

void ErrorReport(FentraAdapter& a, const PacketBuffer& p, bool busOff) {
    const uint8_t arbitration = p.bytes[4], ecc = p.bytes[5], rec = p.bytes[6], tec = p.bytes[7],
                  status = p.bytes[8];
    if (busOff) {
        FENTRA_AdapterError(&a, "WARNING: Bus Off: STAT: %X TEC:%X REX:%X CAPT: %X ARBIT %X", status, tec,
                            rec, ecc, arbitration);
        FENTRA_ErrorCaptureDecoder(ecc, nullptr);
    } else {
        FENTRA_AdapterError(&a, "WARNING: Error Status: STAT: %X TEC:%X REX:%X CAPT: %X ARBIT %X", status,
                            tec, rec, ecc, arbitration);
        FENTRA_ErrorCaptureDecoder2(&a, ecc, nullptr);
        a.tec = tec;
        a.rec = rec;
    }
}

constexpr int kReceiveOverflowCode = 9;
constexpr int kTransmitOrderLostCode = 10;

// Reports frames the adapter took after a frame handed over later, once per report that found
// some: the transmit path can no longer keep its promise (frames sent past the driver, HWSync
// slots or a purge filled the adapter beyond what the driver knew).
void ReportReordered(FentraAdapter& a, bool found) {
    if (!found) return;
    Guard hold(*a.frameReceiveLock);
    FENTRA_ErrorTable(kTransmitOrderLostCode);
}

void HandleTransmitReport(FentraAdapter& a, std::unique_ptr<PacketBuffer> p) {
    switch (p->bytes[3]) {
        case usblink::kTransmitBufferFull: {
            {
                Guard hold(*a.usbLock);
                ++a.transmitStatusCount;
            }
            {
                Guard hold(*a.frameReceiveLock);
                FENTRA_ErrorTable(1);
            }
            std::optional<uint64_t> order;
            bool reordered = false;
            {
                Guard hold(*a.creditLock);
                const uint64_t before = a.credit.Reordered();
                order = a.credit.Refused(std::span(p->bytes.data() + usblink::kHeaderSize + 1,
                                                   p->DataLength() > 0 ? p->DataLength() - 1u : 0));
                reordered = a.credit.Reordered() != before;
            }
            ReportReordered(a, reordered);
            if (!order) break;  // written before the caller cleared the transmit queue
            {
                // The adapter refused the frame: it goes out again before every frame not yet
                // written and among the other refused ones in the sender's order.
                Guard hold(*a.frameTransmitLock);
                fentra::SetSendOrder(*p, *order);
                auto& queue = a.frameTransmitQueue;
                auto at = queue.begin();
                while (at != queue.end() && (*at)->Type() == usblink::kTransmitReport &&
                       fentra::SendOrderOf(**at) < *order)
                    ++at;
                queue.insert(at, std::move(p));
                ++a.transmitRequeues;
            }
            a.transmitEvent->Set();
            break;
        }
        case usblink::kTransmitErrorStatus: {
            Guard hold(*a.frameReceiveLock);
            ErrorReport(a, *p, false);
            break;
        }
        case usblink::kTransmitBufferState: {
            {
                Guard hold(*a.usbLock);
                ++a.transmitStatusCount;
            }
            const uint8_t state = p->bytes[4];
            if (state == usblink::kTransmitCritical) {
                {
                    Guard hold(*a.creditLock);
                    a.credit.Critical();
                }
                a.transmitCritical = 1;
                FENTRA_ErrorTable(2);
            } else if (state == usblink::kTransmitReady) {
                {
                    Guard hold(*a.creditLock);
                    a.credit.Ready();
                }
                a.transmitCritical = 0;
                a.transmitEvent->Set();  // frames may be waiting for this
                FENTRA_ErrorTable(3);
            } else if (state == usblink::kTransmitNeither) {
                {
                    Guard hold(*a.creditLock);
                    a.credit.Neither();
                }
                a.transmitCritical = 0;
            }
            break;
        }
        default: break;
    }
}

void HandleFrame(FentraAdapter& a, std::unique_ptr<PacketBuffer> p) {
    if (a.timeStampMode) {
        usblink::ReceptionTime t = LocalTimeNow();
        t.timeStamp = usblink::FrameTimeStamp(*p, a.stampOverflows);
        usblink::WriteReceptionTime(*p, t);
    }
    bool queued = false;
    {
        Guard hold(*a.frameReceiveLock);
        if (!a.stopReceiving) {
            ++a.framesReceived;
            if (a.receiveQueue.size() < a.receiveQueueLimit) {
                a.receiveQueue.push_back(std::move(p));
                a.receiveOverflowing = false;
            } else {
                // The caller does not keep up: the newest frame is dropped, counted, and the
                // first of a run reported.
                ++a.receiveOverflows;
                if (!a.receiveOverflowing) FENTRA_ErrorTable(kReceiveOverflowCode);
                a.receiveOverflowing = true;
            }
            queued = true;
        }
    }
    if (queued) a.receiveEvent->Set();
}

void HandlePacket(FentraAdapter& a, const PacketBuffer& parsed) {
    // A fresh buffer holding only the packet's own bytes, so short packets read zeros.
    auto p = fentra::NewPacket();
    if (!p) return;
    std::copy_n(parsed.bytes.begin(), parsed.WireLength(), p->bytes.begin());
    const uint8_t type = p->Type();
    switch (usblink::ClassifyDevicePacket(type)) {
        case usblink::DeviceAction::kAnswer: {
            const auto queue = fentra::AnswerQueueOf(type);
            if (queue == fentra::kAnswerQueueCount) break;
            Guard hold(*a.answerLock);
            a.answerQueues[queue].push_back(std::move(p));
            a.answerEvents[queue]->Set();
            break;
        }
        case usblink::DeviceAction::kFrame: HandleFrame(a, std::move(p)); break;
        case usblink::DeviceAction::kBusOff: {
            Guard hold(*a.frameReceiveLock);
            ErrorReport(a, *p, true);
            break;
        }
        case usblink::DeviceAction::kTransmitReport: HandleTransmitReport(a, std::move(p)); break;
        case usblink::DeviceAction::kAdapterReport:
            if (p->bytes[3] == usblink::kReportTwoValues) {
                a.reportValue1 = p->bytes[4];
                a.reportValue2 = p->bytes[5];
            } else if (p->bytes[3] == usblink::kReportWordValue) {
                a.reportWord = static_cast<uint32_t>(p->bytes[4] | (p->bytes[5] << 8));
            }
            break;
        case usblink::DeviceAction::kStampOverflow: ++a.stampOverflows; break;
        case usblink::DeviceAction::kErrorCounter:
            if (type == usblink::kReadTec)
                a.tec = p->bytes[3];
            else
                a.rec = p->bytes[3];
            break;
        case usblink::DeviceAction::kRst: {
            // Every RST request the driver writes is a transmit marker.
            a.rst = p->bytes[3];
            bool reordered = false;
            {
                Guard hold(*a.creditLock);
                const uint64_t before = a.credit.Reordered();
                a.credit.MarkerAnswered();
                reordered = a.credit.Reordered() != before;
            }
            ReportReordered(a, reordered);
            a.transmitEvent->Set();
            break;
        }
        case usblink::DeviceAction::kDrop: break;
    }
}

}  // namespace

namespace fentra {

int ReceiveThreadMain(nuvo_base::CThreadInfo* info) {
    FentraAdapter& a = *static_cast<FentraAdapter*>(info->data);
    BindServiceThread(a);
    // Shared with the D2XX notification, which may still fire after this thread has ended.
    auto dataArrived = std::make_shared<nuvo_base::CEvent>();
    a.lastStatus =
        d2xx::FT_SetEventNotification(a.handle, d2xx::FT_EVENT_RXCHAR, [dataArrived] { dataArrived->Set(); });
    usblink::UsbLinkParser parser;
    uint32_t consecutiveReads = 0;
    // A resynchronisation runs once for each framing-error count that calls for it; assembly
    // starts afresh with the next bytes read.
    uint32_t resyncedAtCount = 0;
    bool resynced = false;

    while (!nuvo_base::ExitEventSignalled(info)) {
        Guard cycle(*a.receiveCycleLock);
        const uint32_t framingErrors = a.framingErrors;
        if (framingErrors < resyncedAtCount) resynced = false;  // the open zeroed the count
        if (framingErrors % kResyncEvery == kResyncEvery - 1 &&
            (!resynced || resyncedAtCount != framingErrors)) {
            resynced = true;
            resyncedAtCount = framingErrors;
            Resynchronise(a, parser);
            continue;
        }
        if (a.readPosition < a.readCount) {
            const uint32_t pos = a.readPosition++;
            const std::span<const uint8_t> ahead(&a.readBuffer[pos + 1], a.readCount - pos - 1);
            switch (parser.Feed(a.readBuffer[pos], ahead)) {
                case usblink::UsbLinkParser::Result::kPacket: HandlePacket(a, parser.Packet()); break;
                case usblink::UsbLinkParser::Result::kFramingError: ++a.framingErrors; break;
                case usblink::UsbLinkParser::Result::kNeedMore: break;
            }
            continue;
        }
        a.readCount = 0;
        a.readPosition = 0;
        dataArrived->Wait(kDataWaitMs);
        if (info->exitEvent->Wait(0) == eWaitSignalled) break;

        a.usbLock->Lock();
        uint32_t rx = 0, tx = 0, events = 0;
        // A failed status (a backend whose reads run ahead reports a failed read here) takes
        // the same path as a failed read.
        const d2xx::FT_STATUS polled = d2xx::FT_GetStatus(a.handle, &rx, &tx, &events);
        a.usbReceiveBytes = rx;
        a.usbTransmitBytes = tx;
        if (rx == 0 && polled == d2xx::FT_OK) {
            a.usbLock->Unlock();
            consecutiveReads = 0;
            nuvo_base::CThread::Sleep(a.idleSleep);
            continue;
        }
        const uint32_t wanted = rx < sizeof a.readBuffer ? rx : sizeof a.readBuffer;
        uint32_t got = 0;
        const d2xx::FT_STATUS status =
            polled != d2xx::FT_OK ? polled : d2xx::FT_Read(a.handle, a.readBuffer, wanted, &got);
        if (status != d2xx::FT_OK) {
            a.readCount = 0;
            d2xx::FT_ResetPort(a.handle);
            a.usbLock->Unlock();
            nuvo_base::CThread::Sleep(a.idleSleep);
            continue;
        }
        a.readCount = got < wanted ? got : wanted;
        a.usbLock->Unlock();
        if (++consecutiveReads > kConsecutiveReadsBeforePause) {
            nuvo_base::CThread::Sleep(1);
            consecutiveReads = 0;
        }
    }
    return 0;
}

}  // namespace fentra
