// The adapter's periodic-transmission slots (HWSync, packet types 0x42..0x48). Requests go out
// in the order they were made; none replaces another.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "nuvarolink/FentraHousekeeping.h"
#include "usb/driver/FentraDriverInternal.h"

namespace usblink = nuvaro::usblink;
using fentra::Actual;
using fentra::Guard;
using fentra::PacketBuffer;

namespace {

// Hands a built packet to the HWSync request queue of the actual adapter and returns without
// waiting for an answer. It returns false when no adapter is selected or the packet is null; the
// packet is then dropped.
bool QueueHwSync(std::unique_ptr<PacketBuffer> packet) {
    FentraAdapter* a = Actual();
    if (a == nullptr || !packet) return false;
    fentra::QueueRequest(*a, fentra::kReqHwSync, std::move(packet));
    return true;
}

// Builds a request of `type` whose payload is exactly `data`. For example, SetPeriod sends {slot,
// period} and DisableAll sends no payload bytes. It returns false when no adapter is selected or
// no packet buffer can be had, before anything is queued.
bool SlotRequest(uint8_t type, std::initializer_list<uint8_t> data) {
    if (Actual() == nullptr) return false;
    auto packet = fentra::NewPacket();
    if (!packet) return false;
    usblink::BuildRequest(*packet, type, std::span<const uint8_t>(data.begin(), data.size()));
    return QueueHwSync(std::move(packet));
}

// The next answer to a slot read of `slot`, skipping the answers of other HWSync requests and of
// other slots, until `end`.
std::unique_ptr<PacketBuffer> TakeSlotAnswer(FentraAdapter& a, uint8_t slot,
                                             std::chrono::steady_clock::time_point end) {
    // The HWSync answer event is waited on with no lock held. After each wake-up the queue is
    // scanned again, because one signal may stand for several answers or for none that match.
    nuvo_base::CEvent& event = *a.answerEvents[fentra::kAnsHwSync];
    for (;;) {
        {
            Guard hold(*a.answerLock);
            auto& queue = a.answerQueues[fentra::kAnsHwSync];
            while (!queue.empty()) {
                std::unique_ptr<PacketBuffer> p = std::move(queue.front());
                queue.pop_front();
                // Answers of another type, or for another slot, are popped and dropped, not put
                // back. bytes[3] is the slot the answer refers to. A match returns at once, and
                // the guard releases the answer lock.
                if (p->Type() == usblink::kHwSyncRead && p->bytes[3] == slot) return p;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return nullptr;
        // Rounds up, so a remainder of 2.3 ms waits 3 ms. Truncating could give a wait of 0 that
        // ends the read early while time is still left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        if (event.Wait(static_cast<unsigned>(left)) != eWaitSignalled) return nullptr;
    }
}

}  // namespace

// DLC is clamped to kMaxDlc, so a DLC of 15 is sent as kMaxDlc. The whole of msg.Data is copied
// whatever the DLC. Slot, frame and period go out in one write packet; no answer is awaited.
bool FENTRA_HWSync_Write(uint8_t slot, CANMsg msg, uint16_t period) {
    if (Actual() == nullptr) return false;
    auto packet = fentra::NewPacket();
    if (!packet) return false;
    usblink::LinkFrame frame;
    frame.extended = msg.Extended != 0;
    frame.remote = msg.RTR != 0;
    frame.dlc = std::min<uint8_t>(msg.DLC, usblink::kMaxDlc);
    frame.id11 = msg.Id11;
    frame.id18 = msg.Id18;
    std::memcpy(frame.data.data(), msg.Data, sizeof msg.Data);
    usblink::BuildHwSyncSlot(*packet, usblink::kHwSyncWrite, slot, frame, period);
    return QueueHwSync(std::move(packet));
}

bool FENTRA_HWSync_Send(uint8_t slot) { return SlotRequest(usblink::kHwSyncSend, {slot}); }
bool FENTRA_HWSync_Disable(uint8_t slot) { return SlotRequest(usblink::kHwSyncDisable, {slot}); }
bool FENTRA_HWSync_Enable(uint8_t slot) { return SlotRequest(usblink::kHwSyncEnable, {slot}); }
bool FENTRA_HWSync_DisableAll() { return SlotRequest(usblink::kHwSyncDisableAll, {}); }
bool FENTRA_HWSync_SetPeriod(uint8_t slot, uint8_t period) {
    return SlotRequest(usblink::kHwSyncSetPeriod, {slot, period});
}

// Queues a read of `slot` and blocks until its answer arrives or responseTimeout passes. Either
// `msg` or `period` may be null; that part of the answer is then skipped.
bool FENTRA_HWSync_Read(uint8_t slot, CANMsg* msg, uint16_t* period) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    auto packet = fentra::NewPacket();
    if (!packet) return false;
    const uint8_t data[] = {slot};
    usblink::BuildRequest(*packet, usblink::kHwSyncRead, data);
    {
        // Stale answers go; waiting requests stay. Command lock, then answer lock: nothing takes
        // them the other way round.
        Guard command(*a->commandLock);
        // The answer event is reset and old answers are dropped while the command lock is held,
        // before this request is queued. An answer left by an earlier read therefore cannot be
        // taken for this one.
        a->answerEvents[fentra::kAnsHwSync]->Reset();
        {
            Guard answers(*a->answerLock);
            a->answerQueues[fentra::kAnsHwSync].clear();
        }
        a->requestQueues[fentra::kReqHwSync].push_back(std::move(packet));
    }
    // Wakes the transmit thread so the queued read goes out without waiting for its next cycle.
    a->transmitEvent->Set();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(a->responseTimeout.load());
    const std::unique_ptr<PacketBuffer> answer = TakeSlotAnswer(*a, slot, end);
    // A read with no matching answer counts as a timeout in a->timeouts.
    if (!answer) {
        ++a->timeouts;
        return false;
    }
    const usblink::HwSyncSlot s = usblink::DecodeHwSyncSlot(*answer);
    if (msg) {
        msg->Extended = s.frame.extended ? 1 : 0;
        msg->RTR = s.frame.remote ? 1 : 0;
        msg->DLC = s.frame.dlc;
        // Data is zeroed first and only dlc bytes are copied. With dlc 3, Data[3] onward reads 0.
        std::memset(msg->Data, 0, sizeof msg->Data);
        std::memcpy(msg->Data, s.frame.data.data(), s.frame.dlc);
        msg->Id11 = static_cast<uint16_t>(s.frame.id11);
        // Standard frames report Id18 as 0.
        msg->Id18 = s.frame.extended ? s.frame.id18 : 0;
    }
    if (period) *period = s.period;
    ++a->answers;
    return true;
}
