// The LORNEX message path: the receive and transmit queues, the send and receive functions,
// and the pure register-image functions that convert between frames and MCP2510 buffer images.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/CanIdentifier.h"
#include "core/DispatchBinding.h"
#include "core/LocalTimeOfDay.h"
#include "parport/driver/LornexDriver.h"

namespace nuvarolink::lornex {
namespace {

// In SIDL, 0x08 marks an extended frame and 0x10 marks a remote standard frame; for extended
// frames the remote flag is 0x40 in the DLC register instead, and LORNEX_GetDLC1 follows this
// split.
constexpr uint8_t kSidlExtended = 0x08;
constexpr uint8_t kSidlRemote = 0x10;
constexpr uint8_t kDlcRemote = 0x40;

// Packs id11 into SIDH and SIDL bits 7..5; an extended frame also sets the SIDL flag, puts id18
// bits 17..16 in SIDL bits 1..0 and the rest in EID8 and EID0. Example: id11 0x123 and id18
// 0x2ABCD give 0x24, 0x6A, 0xAB, 0xCD.
void WriteId(uint8_t* image, bool extended, uint32_t id11, uint32_t id18) {
    image[0] = static_cast<uint8_t>(id11 >> 3);
    image[1] = static_cast<uint8_t>((id11 & 0x07) << 5);
    if (extended) {
        image[1] = static_cast<uint8_t>(image[1] + kSidlExtended + ((id18 >> 16) & 0x03));
        image[2] = static_cast<uint8_t>(id18 >> 8);
        image[3] = static_cast<uint8_t>(id18);
    } else {
        image[2] = image[3] = 0;
    }
}

// A frame read back from a register image; id29 is the joined identifier of an extended frame, or
// just id11 for a standard one.
struct Decoded {
    uint8_t extended;
    uint16_t id11;
    uint32_t id18;
    uint32_t id29;
    uint8_t rtr;
    uint8_t dlc;
};

// A length code above 8 still means eight data bytes; reporting it as 8 keeps callers that
// copy DLC bytes inside Data.
Decoded Decode(const MCPMsg& record) {
    // The record's first five bytes are read as SIDH, SIDL, EID8, EID0 and DLC, the same header
    // that BuildImage writes.
    const auto* image = reinterpret_cast<const uint8_t*>(&record);
    Decoded out{};
    out.extended = LORNEX_GetId1(image, &out.id11, &out.id18);
    LORNEX_GetDLC1(image, &out.rtr, &out.dlc);
    out.dlc = std::min(out.dlc, kMaxData);
    out.id29 = out.extended ? JoinId29(out.id11, out.id18) : uint32_t{out.id11};
    return out;
}

// Removes the oldest frame under queueLock and passes its ownership to the caller; returns null
// when the queue is empty.
std::unique_ptr<MCPMsg> TakeReceived() {
    auto& d = D();
    std::lock_guard lock(d.queueLock);
    if (d.rxQueue.empty()) return nullptr;
    auto record = std::move(d.rxQueue.front());
    d.rxQueue.pop_front();
    // rxCount mirrors the size so LORNEX_GetRXBufferLength can read it without taking the lock.
    d.rxCount.store(static_cast<uint32_t>(d.rxQueue.size()));
    return record;
}

// Appends a copy for the controller-loading step to take; when 8192 frames already wait, it
// returns false and queues nothing.
bool Queue(const MCPMsg& record) {
    auto& d = D();
    std::lock_guard lock(d.queueLock);
    if (d.txQueue.size() >= kTransmitQueueLimit) return false;
    d.txQueue.push_back(record);
    d.txCount.store(static_cast<uint32_t>(d.txQueue.size()));
    return true;
}

// The local time of day is stored at the moment of the call; TimeStamp is zeroed, not set from a
// counter.
void Stamp(MCPMsg& record) {
    const auto now = LocalTimeOfDay();
    record.Hour = now.hour;
    record.Minute = now.minute;
    record.Second = now.second;
    record.Millisecond = now.millisecond;
    record.TimeStamp = 0;
}

}  // namespace

// The length is clamped and OR-ed with the remote bit, so dlc 12 with rtr gives DLC 0x48. Data
// always copies eight bytes, so a non-null data must hold eight. A null data leaves Data as the
// caller left it, zero in every caller here.
void BuildImage(MCPMsg& record, bool extended, uint32_t id11, uint32_t id18, bool rtr, uint8_t dlc,
                const uint8_t* data) {
    auto* image = reinterpret_cast<uint8_t*>(&record);
    WriteId(image, extended, id11, id18);
    const uint8_t length = std::min(dlc, kMaxData);
    record.DLC = static_cast<uint8_t>(length | (rtr ? kDlcRemote : 0));
    if (data != nullptr) std::memcpy(record.Data, data, kMaxData);
}

// The transmit queue is always emptied; the receive queue, its count and its pending signal are
// cleared only for kNo.
void ClearQueues(KeepReceived keep) {
    auto& d = D();
    std::lock_guard lock(d.queueLock);
    d.txQueue.clear();
    d.txCount.store(0);
    if (keep == KeepReceived::kNo) {
        d.rxQueue.clear();
        d.rxCount.store(0);
        d.rxSignal = false;  // no stale wake-up for frames that are gone
    }
}

// The caller holds spi. The buffer is read and stamped before queueLock is taken, which keeps the
// spi-then-queueLock order and holds the queue lock only for the push. The stamp is therefore the
// read time.
void ReceiveIntoQueue(int buffer) {
    auto& d = D();
    auto record = std::make_unique<MCPMsg>();
    ReadReceiveBuffer(buffer, reinterpret_cast<uint8_t*>(record.get()));
    if (d.timeStamp.load()) Stamp(*record);
    std::lock_guard lock(d.queueLock);
    if (d.rxQueue.size() >= kReceiveQueueLimit) {
        ++d.rxDropped;  // the newest goes: what the queue holds stays in bus order
        return;
    }
    d.rxQueue.push_back(std::move(record));
    d.rxCount.store(static_cast<uint32_t>(d.rxQueue.size()));
    // rxSignal is auto-reset: every waiter wakes, but the first to see it clears it, and the rest
    // go back to waiting.
    d.rxSignal = true;
    d.rxArrived.notify_all();
}

// rxDropped is changed under queueLock because ReceiveIntoQueue counts there; rxDroppedReported is
// guarded by spi, which the caller holds.
void ResetDropCount() {
    auto& d = D();
    {
        std::lock_guard lock(d.queueLock);
        d.rxDropped = 0;
    }
    d.rxDroppedReported = 0;
}

// Closing bumps closes so every waiter, whose snapshot no longer matches, wakes and returns false;
// opening only lets unlimited waits start again.
void SetReceiving(bool on) {
    auto& d = D();
    std::lock_guard lock(d.queueLock);
    d.receiving = on;
    if (!on) {
        ++d.closes;
        d.rxArrived.notify_all();
    }
}

}  // namespace nuvarolink::lornex

using namespace nuvarolink::lornex;

// The dispatch layer binds its pointers to these functions: fail the build if a shape drifts.
[[maybe_unused]] constexpr auto kBindableToDispatch = NUVARO_FAMILY_TABLE(LORNEX);

// The send callback sees, and may change, msg before the image is built. True means queued, not
// yet on the bus.
bool LORNEX_SendCANMessage(CANMsg msg) {
    nuvarolink::dispatch::InvokeSendCallback(&msg);
    MCPMsg record{};
    BuildImage(record, msg.Extended != 0, msg.Id11, msg.Id18, msg.RTR != 0, msg.DLC, msg.Data);
    return Queue(record);
}

bool LORNEX_SendStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    MCPMsg record{};
    BuildImage(record, false, id & nuvarolink::kId11Mask, 0, rtr != 0, dlc, data);
    return Queue(record);
}

bool LORNEX_SendExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    MCPMsg record{};
    BuildImage(record, true, id11, id18, rtr != 0, dlc, data);
    return Queue(record);
}

// The 29-bit identifier is split into its 11-bit and 18-bit parts before packing.
bool LORNEX_SendExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    MCPMsg record{};
    BuildImage(record, true, nuvarolink::Id11Of(id29), nuvarolink::Id18Of(id29), rtr != 0, dlc, data);
    return Queue(record);
}

// The caller's image is queued as given, with no length clamp.
bool LORNEX_SendMCPMessage(const MCPMsg* msg) {
    if (msg == nullptr) return false;
    return Queue(*msg);
}

bool LORNEX_SendMessage(const MCPMsg* msg) { return LORNEX_SendMCPMessage(msg); }

bool LORNEX_SendRegisterMessage(const uint8_t*) { return false; }

// False on a null pointer or an empty queue; the taken record is freed when this returns.
bool LORNEX_GetCANMessage(CANMsg* msg) {
    if (msg == nullptr) return false;
    const auto record = TakeReceived();
    if (!record) return false;
    const Decoded f = Decode(*record);
    msg->Id11 = f.id11;
    msg->Id18 = f.id18;
    msg->Id29 = f.id29;
    msg->DLC = f.dlc;
    msg->RTR = f.rtr;
    msg->Extended = f.extended;
    std::memcpy(msg->Data, record->Data, kMaxData);
    msg->Hour = record->Hour;
    msg->Minute = record->Minute;
    msg->Second = record->Second;
    msg->Millisecond = record->Millisecond;
    msg->TimeStamp = record->TimeStamp;
    return true;
}

bool LORNEX_GetMessage11_18(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr, uint8_t* dlc,
                            uint8_t* data) {
    // Every pointer is checked before a frame is taken, so a null argument leaves the queue
    // untouched.
    if (!extended || !id11 || !id18 || !rtr || !dlc || !data) return false;
    const auto record = TakeReceived();
    if (!record) return false;
    const Decoded f = Decode(*record);
    *extended = f.extended;
    *id11 = f.id11;
    *id18 = f.id18;
    *rtr = f.rtr;
    *dlc = f.dlc;
    std::memcpy(data, record->Data, kMaxData);
    return true;
}

bool LORNEX_GetMessage29(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t* dlc, uint8_t* data) {
    if (!extended || !id29 || !rtr || !dlc || !data) return false;
    const auto record = TakeReceived();
    if (!record) return false;
    const Decoded f = Decode(*record);
    *extended = f.extended;
    *id29 = f.id29;
    *rtr = f.rtr;
    *dlc = f.dlc;
    std::memcpy(data, record->Data, kMaxData);
    return true;
}

// The caller owns the returned record and frees it with LORNEX_DeleteMessage.
bool LORNEX_GetMessage(MCPMsg** msg) {
    if (msg == nullptr) return false;
    auto record = TakeReceived();
    if (!record) return false;
    *msg = record.release();
    return true;
}

void LORNEX_DeleteMessage(MCPMsg* msg) { delete msg; }

bool LORNEX_GetMCPMessage(MCPMsg*) { return false; }

void LORNEX_ClearBuffers() { ClearQueues(KeepReceived::kNo); }

uint32_t LORNEX_GetRXBufferLength() { return D().rxCount.load(); }
uint32_t LORNEX_GetTXBufferLength() { return D().txCount.load(); }

// Returns true at once while any frame is queued. Otherwise it snapshots closes so a close can be
// told apart from an arrival. A finite time-out on a closed adapter still runs to its end, for
// example 50 ms and then false.
bool LORNEX_WaitForRxMessage(uint32_t timeoutMs) {
    constexpr uint32_t kNoLimit = 0xFFFFFFFF;
    auto& d = D();
    std::unique_lock lock(d.queueLock);
    if (!d.rxQueue.empty()) return true;
    // Nothing can arrive on a closed adapter: a wait without limit would never end.
    if (!d.receiving && timeoutMs == kNoLimit) return false;
    const uint64_t closes = d.closes;
    const auto woken = [&] { return d.rxSignal || d.closes != closes; };
    if (timeoutMs == kNoLimit) {
        d.rxArrived.wait(lock, woken);
    } else if (!d.rxArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken)) {
        return false;
    }
    // A close is checked first, so it returns false even when a frame's signal came at the same
    // time, and leaves that signal set.
    if (d.closes != closes) return false;  // released by close
    d.rxSignal = false;
    return true;
}

void LORNEX_SetTimeStampMode(bool on) { D().timeStamp.store(on); }

void LORNEX_SetTimeStamp(MCPMsg* msg) {
    if (msg != nullptr) Stamp(*msg);
}

void LORNEX_SetStandardId(uint8_t* image, uint32_t id) {
    if (image != nullptr) WriteId(image, false, id, 0);
}

void LORNEX_SetExtendedId(uint8_t* image, uint32_t id11, uint32_t id18) {
    if (image != nullptr) WriteId(image, true, id11, id18);
}

void LORNEX_SetExtendedId29(uint8_t* image, uint32_t id29) {
    LORNEX_SetExtendedId(image, nuvarolink::Id11Of(id29), nuvarolink::Id18Of(id29));
}

// A length above 8 is rejected here, while BuildImage clamps it.
bool LORNEX_SetDLC(uint8_t* image, bool rtr, uint8_t dlc) {
    if (image == nullptr || dlc > kMaxData) return false;
    image[4] = static_cast<uint8_t>(dlc | (rtr ? kDlcRemote : 0));
    return true;
}

// The length is the low nibble, so up to 15 may come back; Decode clamps it to 8.
void LORNEX_GetDLC1(const uint8_t* image, uint8_t* rtr, uint8_t* dlc) {
    if (image == nullptr) return;
    if (dlc != nullptr) *dlc = image[4] & 0x0F;
    if (rtr != nullptr) {
        *rtr = (image[1] & kSidlExtended) ? ((image[4] & kDlcRemote) ? 1 : 0)
                                          : ((image[1] & kSidlRemote) ? 1 : 0);
    }
}

void LORNEX_GetDLC2(const uint8_t* image, uint8_t* rtr, uint8_t* dlc) { LORNEX_GetDLC1(image, rtr, dlc); }

// Reverses WriteId: 0x24, 0x6A, 0xAB, 0xCD give id11 0x123, id18 0x2ABCD and a return of 1. id18
// is filled in even for a standard frame.
uint8_t LORNEX_GetId1(const uint8_t* image, uint16_t* id11, uint32_t* id18) {
    if (image == nullptr) return 0;
    if (id11 != nullptr) *id11 = static_cast<uint16_t>((image[0] << 3) | (image[1] >> 5));
    if (id18 != nullptr) {
        *id18 = (uint32_t{image[1] & 0x03u} << 16) + (uint32_t{image[2]} << 8) + image[3];
    }
    return (image[1] & kSidlExtended) ? 1 : 0;
}

uint8_t LORNEX_GetId2(const uint8_t* image, uint16_t* id11, uint32_t* id18) {
    return LORNEX_GetId1(image, id11, id18);
}
