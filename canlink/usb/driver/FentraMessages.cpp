// Frame send and receive functions of the FENTRA driver: they build frame packets into the
// frame transmit queue and decode frame packets from the receive queue. None touches USB.
#include <cstring>

#include "core/CanIdentifier.h"
#include "core/DispatchBinding.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvo_base/Thread.h"
#include "usb/LinkFrameConversion.h"
#include "usb/driver/FentraDriverInternal.h"

namespace usblink = nuvaro::usblink;
using fentra::Actual;
using fentra::PacketBuffer;

namespace {

// Appends a frame packet to the transmit queue (front for priority sends) unless the queue holds
// its limit already.
bool Enqueue(FentraAdapter& a, std::unique_ptr<PacketBuffer> packet, bool priority) {
    {
        // The size check and the insert happen under one lock, so the limit holds even with
        // several senders. A full queue refuses priority frames too: with a limit of 100 and 100
        // queued, the call returns false.
        fentra::Guard hold(*a.frameTransmitLock);
        if (a.frameTransmitQueue.size() >= a.transmitQueueLimit) return false;
        if (priority)
            a.frameTransmitQueue.push_front(std::move(packet));
        else
            a.frameTransmitQueue.push_back(std::move(packet));
    }
    // Wakes the transmit thread after the lock is released, so it can take the frame at once.
    a.transmitEvent->Set();
    return true;
}

// Common path of every identifier-based send.
bool QueueFrame(const usblink::LinkFrame& frame, bool priority) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    // A passive adapter reports success without queueing anything, so the frame is silently not
    // sent.
    if (a->passive) return true;
    auto packet = fentra::NewPacket();
    if (!packet) return false;
    usblink::BuildFramePacket(*packet, usblink::kFrameTransmit, frame);
    return Enqueue(*a, std::move(packet), priority);
}

// Sends a raw register image as one frame packet. The null check comes after the passive check, so
// a passive adapter returns true even for a null image.
bool QueueImage(const uint8_t* image) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    if (a->passive) return true;
    if (image == nullptr) return false;
    auto packet = fentra::NewPacket();
    if (!packet) return false;
    usblink::BuildRegisterFramePacket(*packet, image);
    return Enqueue(*a, std::move(packet), false);
}

// Takes the front packet of the receive queue; null when it is empty.
std::unique_ptr<PacketBuffer> TakeReceived(FentraAdapter& a) {
    fentra::Guard hold(*a.frameReceiveLock);
    if (a.receiveQueue.empty()) return nullptr;
    auto packet = std::move(a.receiveQueue.front());
    a.receiveQueue.pop_front();
    return packet;
}

// Pairs a decoded frame with the reception time read from the same packet.
struct DecodedFrame {
    usblink::LinkFrame frame;
    usblink::ReceptionTime time;
};

// checked: apply the caller-side frame check (DLC field, reserved bits, length for the type).
bool TakeFrame(FentraAdapter& a, bool checked, DecodedFrame& out) {
    // While stopReceiving is set, nothing is taken from the receive queue and the call reports no
    // frame.
    if (a.stopReceiving) return false;
    auto packet = TakeReceived(a);
    if (!packet) return false;
    // A packet that fails the check has already been popped and is discarded. The call returns
    // false even though more frames may still wait.
    if (checked && !usblink::FramePacketConsistent(*packet)) return false;
    // The frame body starts right after the kHeaderSize header bytes.
    out.frame = usblink::DecodeFrameBody(&packet->bytes[usblink::kHeaderSize]);
    out.time = usblink::ReadReceptionTime(*packet);
    return true;
}

}  // namespace

// A standard frame carries `id` as the 11-bit field with 0 as the 18-bit part.
bool FENTRA_SendStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    return QueueFrame(usblink::MakeLinkFrame(false, id, 0, rtr != 0, dlc, data), false);
}

bool FENTRA_SendPriorityStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    return QueueFrame(usblink::MakeLinkFrame(false, id, 0, rtr != 0, dlc, data), true);
}

bool FENTRA_SendExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    return QueueFrame(usblink::MakeLinkFrame(true, id11, id18, rtr != 0, dlc, data), false);
}

bool FENTRA_SendPriorityExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc,
                                        const uint8_t* data) {
    return QueueFrame(usblink::MakeLinkFrame(true, id11, id18, rtr != 0, dlc, data), true);
}

bool FENTRA_SendExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    // id29 >> kId18Bits gives the high bits for the 11-bit field, and id29 is passed unchanged for
    // the 18-bit field.
    return QueueFrame(usblink::MakeLinkFrame(true, id29 >> nuvarolink::kId18Bits, id29, rtr != 0, dlc, data),
                      false);
}

bool FENTRA_SendPriorityExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    return QueueFrame(usblink::MakeLinkFrame(true, id29 >> nuvarolink::kId18Bits, id29, rtr != 0, dlc, data),
                      true);
}

bool FENTRA_SendCANMessage(CANMsg msg) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    if (a->passive) return true;
    // DLC is clamped before the callback runs, so the callback sees a value no larger than
    // kMaxDlc.
    if (msg.DLC > usblink::kMaxDlc) msg.DLC = usblink::kMaxDlc;
    // The callback may change our copy; what it leaves is what goes out.
    nuvarolink::dispatch::InvokeSendCallback(&msg);
    // A frame that could not be queued is reported, not taken as sent.
    if (msg.Extended != 0) return FENTRA_SendExtendedMessage(msg.Id11, msg.Id18, msg.RTR, msg.DLC, msg.Data);
    return FENTRA_SendStandardMessage(msg.Id11, msg.RTR, msg.DLC, msg.Data);
}

// No send callback runs and the DLC is passed on as given.
bool FENTRA_SendPriorityCANMessage(CANMsg msg) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    if (a->passive) return true;
    if (msg.Extended != 0)
        return FENTRA_SendPriorityExtendedMessage(msg.Id11, msg.Id18, msg.RTR, msg.DLC, msg.Data);
    return FENTRA_SendPriorityStandardMessage(msg.Id11, msg.RTR, msg.DLC, msg.Data);
}

// Register and SJA images take the same path through QueueImage, at normal priority.
bool FENTRA_SendRegisterMessage(const uint8_t* bytes) { return QueueImage(bytes); }

bool FENTRA_SendSJAMessage(const uint8_t* image) { return QueueImage(image); }

namespace {

// Takes the next frame and spreads it over the caller's optional fields.
bool TakeSplitFrame(bool checked, DecodedFrame& d, uint8_t* extended, uint16_t* id11, uint32_t* id18,
                    uint8_t* rtr, uint8_t* dlc, uint8_t* data) {
    // Each non-null pointer gets its field. `data` receives the whole data array, not only dlc
    // bytes, so it must hold that many bytes.
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    if (!TakeFrame(*a, checked, d)) return false;
    if (extended) *extended = d.frame.extended ? 1 : 0;
    if (id11) *id11 = static_cast<uint16_t>(d.frame.id11);
    if (id18) *id18 = d.frame.id18;
    if (rtr) *rtr = d.frame.remote ? 1 : 0;
    if (dlc) *dlc = d.frame.dlc;
    if (data) std::memcpy(data, d.frame.data.data(), d.frame.data.size());
    return true;
}

}  // namespace

bool FENTRA_GetMessage11_18_t(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr, uint8_t* dlc,
                              uint8_t* data, uint8_t* time) {
    DecodedFrame d;
    if (!TakeSplitFrame(true, d, extended, id11, id18, rtr, dlc, data)) return false;
    if (time) {
        // `time` receives four uint16 values (hour, minute, second, millisecond), 8 bytes in all,
        // followed directly by the raw timeStamp bytes. The buffer must hold 8 + sizeof timeStamp
        // bytes.
        const uint16_t parts[4] = {d.time.hour, d.time.minute, d.time.second, d.time.millisecond};
        std::memcpy(time, parts, sizeof parts);
        std::memcpy(time + sizeof parts, &d.time.timeStamp, sizeof d.time.timeStamp);
    }
    return true;
}

bool FENTRA_GetMessage11_18(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr, uint8_t* dlc,
                            uint8_t* data) {
    DecodedFrame d;
    // Unlike the timed variant, this skips the consistency check, so every packet taken is
    // decoded.
    return TakeSplitFrame(false, d, extended, id11, id18, rtr, dlc, data);
}

bool FENTRA_GetCANMessage(CANMsg* msg) {
    FentraAdapter* a = Actual();
    // A null msg is refused before anything is taken, so no frame is lost to it.
    if (a == nullptr || a->stopReceiving || msg == nullptr) return false;
    DecodedFrame d;
    if (!TakeFrame(*a, true, d)) return false;
    usblink::PutLinkFrame(d.frame, *msg);
    msg->Hour = d.time.hour;
    msg->Minute = d.time.minute;
    msg->Second = d.time.second;
    msg->Millisecond = d.time.millisecond;
    msg->TimeStamp = d.time.timeStamp;
    return true;
}

// Takes and decodes the next frame like FENTRA_GetMessage11_18, with the identifier whole: a
// true result always hands over a frame, so a receive loop over it ends.
bool FENTRA_GetMessage29(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t* dlc, uint8_t* data) {
    DecodedFrame d;
    uint8_t ext = 0;
    uint16_t id11 = 0;
    uint32_t id18 = 0;
    // Takes the identifier parts into locals so they can be joined even when the caller passes
    // null for id29 or extended.
    if (!TakeSplitFrame(false, d, &ext, &id11, &id18, rtr, dlc, data)) return false;
    if (extended) *extended = ext;
    // A standard frame reports id11 alone as its identifier.
    if (id29) *id29 = ext != 0 ? nuvarolink::JoinId29(id11, id18) : id11;
    return true;
}

// Only reports whether a frame is waiting; nothing is taken from the queue.
bool FENTRA_GetSJAMessage() {
    FentraAdapter* a = Actual();
    return a != nullptr && fentra::LockedSize(*a->frameReceiveLock, a->receiveQueue) > 0;
}

// Puts a frame built from `msg` at the back of the receive queue, so a later Get call returns it
// like a received frame. The receive limit applies, but the passive flag does not.
bool FENTRA_SimulateCANMessage(CANMsg msg) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    auto packet = fentra::NewPacket();
    if (!packet) return false;
    usblink::BuildFramePacket(*packet, usblink::kFrameTransmit, usblink::ToLinkFrame(msg));
    fentra::Guard hold(*a->frameReceiveLock);
    if (a->receiveQueue.size() >= a->receiveQueueLimit) return false;
    a->receiveQueue.push_back(std::move(packet));
    return true;
}

bool FENTRA_WaitForRxMessage(uint32_t timeoutMs) {
    FentraAdapter* a = Actual();
    if (a == nullptr) {
        // With no adapter it sleeps half the timeout (100 ms becomes 50 ms) and then returns
        // false, so a polling loop does not spin.
        nuvo_base::CThread::Sleep(timeoutMs / 2);
        return false;
    }
    // A frame already waiting returns true without touching the event.
    if (fentra::LockedSize(*a->frameReceiveLock, a->receiveQueue) > 0) return true;
    if (a->receiveEvent->Wait(timeoutMs) != eWaitSignalled) return false;
    // Actual() is read again because the selected adapter may have changed or gone during the
    // wait. Only a current adapter's event is reset.
    if (FentraAdapter* still = Actual()) still->receiveEvent->Reset();
    return !a->stopReceiving;  // a close woke the caller: nothing arrived
}

bool FENTRA_WaitForRxMessage2(uint32_t timeoutMs, FentraAdapter* record) {
    if (record == nullptr) return false;
    // The record is selected only while its queue size is read. The wait and the reset then work
    // on the record directly.
    FENTRA_SelectActualAdapterAccess(record);
    const size_t waiting = fentra::LockedSize(*record->frameReceiveLock, record->receiveQueue);
    FENTRA_UnselectActualAdapterAccess();
    if (waiting > 0) return true;
    if (record->receiveEvent->Wait(timeoutMs) != eWaitSignalled) return false;
    record->receiveEvent->Reset();
    return !record->stopReceiving;
}

uint32_t FENTRA_GetRXBufferLength() {
    FentraAdapter* a = Actual();
    return a == nullptr ? 0
                        : static_cast<uint32_t>(fentra::LockedSize(*a->frameReceiveLock, a->receiveQueue));
}

uint32_t FENTRA_GetTXBufferLength() {
    FentraAdapter* a = Actual();
    return a == nullptr
               ? 0
               : static_cast<uint32_t>(fentra::LockedSize(*a->frameTransmitLock, a->frameTransmitQueue));
}

// Each queue is cleared under its own lock, taken one at a time, never nested.
void FENTRA_ClearBuffers() {
    FentraAdapter* a = Actual();
    if (a == nullptr) return;
    {
        fentra::Guard hold(*a->frameReceiveLock);
        a->receiveQueue.clear();
    }
    {
        fentra::Guard hold(*a->frameTransmitLock);
        a->frameTransmitQueue.clear();
    }
    // Frames already written that the adapter refuses are not sent again either.
    fentra::Guard hold(*a->creditLock);
    a->credit.Cleared();
}

void FENTRA_SetQueueLimits(uint32_t transmitFrames, uint32_t receiveFrames) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return;
    // A zero keeps the current limit, so either one can be changed alone.
    if (transmitFrames != 0) a->transmitQueueLimit = transmitFrames;
    if (receiveFrames != 0) a->receiveQueueLimit = receiveFrames;
}

uint32_t FENTRA_GetReceiveOverflows() {
    FentraAdapter* a = Actual();
    return a == nullptr ? 0 : a->receiveOverflows.load();
}

uint32_t FENTRA_GetTransmitReordered() {
    FentraAdapter* a = Actual();
    if (a == nullptr) return 0;
    fentra::Guard hold(*a->creditLock);
    return static_cast<uint32_t>(a->credit.Reordered());
}

uint32_t FENTRA_SetAdapterBufferFrames(uint32_t frames) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return 0;
    fentra::Guard hold(*a->creditLock);
    // Returns the value the credit reports as in force, which need not be `frames`.
    const auto inForce = static_cast<uint32_t>(a->credit.SetBufferFrames(frames));
    a->transmitEvent->Set();  // more room may be there now
    return inForce;
}

uint32_t FENTRA_GetAdapterBufferFrames() {
    FentraAdapter* a = Actual();
    if (a == nullptr) return 0;
    fentra::Guard hold(*a->creditLock);
    return static_cast<uint32_t>(a->credit.BufferFrames());
}

// Sets the flag only; nothing happens when no adapter is selected.
void FENTRA_SetTimeStampMode(bool on) {
    if (FentraAdapter* a = Actual()) a->timeStampMode = on;
}
