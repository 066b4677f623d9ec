// The BRIVEL_ exports: build a record from each send call and queue it in the one process-wide
// loop-back queue; take records out again for the receive calls.
#include "nuvarolink/Brivel.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "core/CanIdentifier.h"
#include "core/DispatchBinding.h"
#include "core/LocalTimeOfDay.h"
#include "virtual/LoopbackQueue.h"

namespace {

using nuvarolink::brivel::LoopbackQueue;

constexpr std::size_t kDataBytes = sizeof(CANMsg{}.Data);

// Lives as long as the library is loaded, so that its lock and event exist for every call,
// also one made before BRIVEL_Open or after BRIVEL_Close.
LoopbackQueue gQueue;

LoopbackQueue& Queue() { return gQueue; }

// A plain flag in spirit; atomic only so that switching it while other threads send is defined.
std::atomic<bool> gTimeStampMode{false};

std::unique_ptr<CANMsg> NewRecord() { return std::make_unique<CANMsg>(); }

// A null data pointer (a remote frame often has no buffer) is taken as eight zero bytes.
void CopyData(CANMsg& record, const uint8_t* data) {
    if (data != nullptr) std::memcpy(record.Data, data, kDataBytes);
}

void StampIfEnabled(CANMsg& record) {
    if (!gTimeStampMode.load(std::memory_order_relaxed)) return;
    const auto now = nuvarolink::LocalTimeOfDay();
    record.Hour = now.hour;
    record.Minute = now.minute;
    record.Second = now.second;
    record.Millisecond = now.millisecond;
}

bool Enqueue(std::unique_ptr<CANMsg> record) { return Queue().Append(std::move(record)); }

// The identifier as receivers report it: whole 29 bits for extended frames, Id11 otherwise.
uint32_t WholeIdentifier(const CANMsg& record) {
    return record.Extended != 0 ? nuvarolink::JoinId29(record.Id11, record.Id18) : uint32_t{record.Id11};
}

}  // namespace

// The dispatch layer binds its pointers to these functions: fail the build if a shape drifts.
[[maybe_unused]] constexpr auto kBindableToDispatch = NUVARO_FAMILY_TABLE(BRIVEL);

bool BRIVEL_Open() {
    gTimeStampMode.store(false, std::memory_order_relaxed);
    Queue().Open();
    return true;
}

bool BRIVEL_Close() {
    Queue().Close();
    return true;
}

bool BRIVEL_SendStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    auto record = NewRecord();
    record->Id11 = static_cast<uint16_t>(id);
    record->Id29 = record->Id11;
    record->RTR = rtr;
    record->DLC = dlc;
    CopyData(*record, data);
    StampIfEnabled(*record);
    return Enqueue(std::move(record));
}

bool BRIVEL_SendExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    auto record = NewRecord();
    record->Id11 = static_cast<uint16_t>(id11);
    record->Id18 = id18;
    record->Id29 = nuvarolink::JoinId29(record->Id11, id18);
    record->Extended = 1;
    record->RTR = rtr;
    record->DLC = dlc;
    CopyData(*record, data);
    StampIfEnabled(*record);
    return Enqueue(std::move(record));
}

bool BRIVEL_SendExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    auto record = NewRecord();
    record->Id29 = id29;
    record->Id11 = static_cast<uint16_t>(nuvarolink::Id11Of(id29));
    record->Id18 = nuvarolink::Id18Of(id29);
    record->Extended = 1;
    record->RTR = rtr;
    record->DLC = dlc;
    CopyData(*record, data);
    StampIfEnabled(*record);
    return Enqueue(std::move(record));
}

bool BRIVEL_SendCANMessage(CANMsg msg) {
    auto record = std::make_unique<CANMsg>(msg);
    if (gTimeStampMode.load(std::memory_order_relaxed)) {
        StampIfEnabled(*record);
        record->TimeStamp = 0;
    }
    // The callback sees the caller's frame; what it does to it stays out of the queued copy.
    nuvarolink::dispatch::InvokeSendCallback(&msg);
    return Enqueue(std::move(record));
}

bool BRIVEL_SendRegisterMessage(const uint8_t*) {
    // Nothing reads register messages back from a loop-back adapter: an empty record keeps the
    // frame count and order of what was sent.
    auto record = NewRecord();
    StampIfEnabled(*record);
    return Enqueue(std::move(record));
}

bool BRIVEL_GetMessage11_18(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr, uint8_t* dlc,
                            uint8_t* data) {
    // A missing output would lose the frame: leave it queued.
    if (!extended || !id11 || !id18 || !rtr || !dlc || !data) return false;
    const auto record = Queue().TakeOldest();
    if (!record) return false;
    *extended = record->Extended;
    *id11 = record->Id11;
    *id18 = record->Id18;
    *rtr = record->RTR;
    *dlc = record->DLC;
    std::memcpy(data, record->Data, kDataBytes);
    return true;
}

bool BRIVEL_GetMessage29(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t* dlc, uint8_t* data) {
    if (!extended || !id29 || !rtr || !dlc || !data) return false;
    const auto record = Queue().TakeOldest();
    if (!record) return false;
    *extended = record->Extended;
    *id29 = WholeIdentifier(*record);
    *rtr = record->RTR;
    *dlc = record->DLC;
    std::memcpy(data, record->Data, kDataBytes);
    return true;
}

bool BRIVEL_GetCANMessage(CANMsg* msg) {
    if (msg == nullptr) return false;
    const auto record = Queue().TakeOldest();
    if (!record) return false;
    // Copy first, then fix the identifier fields in the caller's record: patching the record
    // before the copy makes the wide copy wait on the narrow stores.
    *msg = *record;
    if (msg->Extended == 0) msg->Id18 = 0;
    msg->Id29 = WholeIdentifier(*msg);
    return true;
}

void BRIVEL_SetTimeStampMode(bool on) { gTimeStampMode.store(on, std::memory_order_relaxed); }

uint32_t BRIVEL_GetRXBufferLength() { return Queue().Count(); }

void BRIVEL_ClearBuffers() { Queue().Clear(); }

bool BRIVEL_WaitForRxMessage(uint32_t timeoutMs) { return Queue().WaitForRecord(timeoutMs); }

uint32_t BRIVEL_GetTXBufferLength() { return 0; }
uint32_t BRIVEL_GetRST() { return 0; }
uint8_t BRIVEL_GetREC() { return 0; }
uint8_t BRIVEL_GetTEC() { return 0; }
void BRIVEL_EnableReadREC(bool) {}
void BRIVEL_EnableReadTEC(bool) {}
