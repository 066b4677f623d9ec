// The eighteen exported dispatch pointers, their unbound defaults, binding, and the
// process-wide send callback.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/DispatchBinding.h"

// Exported data: zero at load until the dispatch layer is prepared.
extern "C" {
// Each of these pointers stays null until NUVARO_Prepare binds the defaults or an open binds a
// family table.
NUVARO_API NuvaroSendCANMessageFn NUVARO_SendCANMessage = nullptr;
NUVARO_API NuvaroSendStandardMessageFn NUVARO_SendStandardMessage = nullptr;
NUVARO_API NuvaroSendExtendedMessageFn NUVARO_SendExtendedMessage = nullptr;
NUVARO_API NuvaroSendExtendedMessage29Fn NUVARO_SendExtendedMessage29 = nullptr;
NUVARO_API NuvaroSendRegisterMessageFn NUVARO_SendRegisterMessage = nullptr;
NUVARO_API NuvaroGetCANMessageFn NUVARO_GetCANMessage = nullptr;
NUVARO_API NuvaroGetMessage11_18Fn NUVARO_GetMessage11_18 = nullptr;
NUVARO_API NuvaroGetMessage29Fn NUVARO_GetMessage29 = nullptr;
// Several exports share one signature: this one, EnableReadTEC and EnableReadREC all take a flag.
// Bind keeps them apart by field name, not by type.
NUVARO_API NuvaroSetFlagFn NUVARO_SetTimeStampMode = nullptr;
NUVARO_API NuvaroGetCountFn NUVARO_GetRXBufferLength = nullptr;
NUVARO_API NuvaroGetCountFn NUVARO_GetTXBufferLength = nullptr;
NUVARO_API NuvaroClearBuffersFn NUVARO_ClearBuffers = nullptr;
NUVARO_API NuvaroGetCounterFn NUVARO_GetREC = nullptr;
NUVARO_API NuvaroGetCounterFn NUVARO_GetTEC = nullptr;
NUVARO_API NuvaroGetCountFn NUVARO_GetRST = nullptr;
NUVARO_API NuvaroSetFlagFn NUVARO_EnableReadTEC = nullptr;
NUVARO_API NuvaroSetFlagFn NUVARO_EnableReadREC = nullptr;
NUVARO_API NuvaroWaitForRxMessageFn NUVARO_WaitForRxMessage = nullptr;
}

namespace {

// Atomic so that drivers' service threads may read it while a program re-registers; the
// pointers above are exported plain data and cannot be.
std::atomic<SendCallback> gSendCallback{nullptr};

// Each call on an unbound wait takes at least this long.
constexpr auto kUnboundWaitPause = std::chrono::milliseconds(1);

// Unbound defaults: sends "succeed" without effect, receives report nothing waiting.
bool UnboundSendCANMessage(CANMsg) { return true; }
// The sends report true, so callers of an unbound layer treat their frames as sent even though
// nothing goes out.
bool UnboundSendStandardMessage(uint32_t, uint8_t, uint8_t, const uint8_t*) { return true; }
bool UnboundSendExtendedMessage(uint32_t, uint32_t, uint8_t, uint8_t, const uint8_t*) { return true; }
bool UnboundSendExtendedMessage29(uint32_t, uint8_t, uint8_t, const uint8_t*) { return true; }
bool UnboundSendRegisterMessage(const uint8_t*) { return true; }

// Clears identifier, flags, data and wall-clock time; TimeStamp and Reserved stay.
bool UnboundGetCANMessage(CANMsg* msg) {
    // A null record is accepted. The result is false, meaning no message, either way.
    if (msg != nullptr) {
        msg->Id11 = 0;
        msg->Id18 = 0;
        msg->Id29 = 0;
        msg->DLC = 0;
        msg->RTR = 0;
        msg->Extended = 0;
        std::memset(msg->Data, 0, sizeof msg->Data);
        msg->Hour = 0;
        msg->Minute = 0;
        msg->Second = 0;
        msg->Millisecond = 0;
    }
    return false;
}

// The DLC is left as it was.
// NOLINTNEXTLINE(readability-identifier-naming): stands in for NUVARO_GetMessage11_18
bool UnboundGetMessage11_18(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr, uint8_t*,
                            uint8_t* data) {
    if (extended != nullptr) *extended = 0;
    if (id11 != nullptr) *id11 = 0;
    if (id18 != nullptr) *id18 = 0;
    if (rtr != nullptr) *rtr = 0;
    // Eight bytes are cleared, so the data buffer must hold at least eight.
    if (data != nullptr) std::memset(data, 0, 8);
    return false;
}

bool UnboundGetMessage29(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t*, uint8_t* data) {
    if (extended != nullptr) *extended = 0;
    if (id29 != nullptr) *id29 = 0;
    if (rtr != nullptr) *rtr = 0;
    if (data != nullptr) std::memset(data, 0, 8);
    return false;
}

void UnboundSetFlag(bool) {}
// This one function serves the RX length, the TX length and RST, so all three read 0 while
// unbound.
uint32_t UnboundGetCount() { return 0; }
void UnboundClearBuffers() {}
uint8_t UnboundGetCounter() { return 0; }

// Pauses briefly so that a polling loop over an unbound layer does not spin.
bool UnboundWaitForRxMessage(uint32_t) {
    std::this_thread::sleep_for(kUnboundWaitPause);
    // Reports true after the pause, like the unbound sends do.
    return true;
}

// clang-format off
constexpr nuvarolink::dispatch::FamilyTable kUnbound{
    &UnboundSendCANMessage,   &UnboundSendStandardMessage, &UnboundSendExtendedMessage,
    &UnboundSendExtendedMessage29, &UnboundSendRegisterMessage, &UnboundGetCANMessage,
    &UnboundGetMessage11_18,  &UnboundGetMessage29,        &UnboundSetFlag,
    &UnboundGetCount,         &UnboundGetCount,            &UnboundClearBuffers,
    &UnboundGetCounter,       &UnboundGetCounter,          &UnboundGetCount,
    &UnboundSetFlag,          &UnboundSetFlag,             &UnboundWaitForRxMessage,
};
// clang-format on

constexpr nuvarolink::dispatch::FamilyTable kUnprepared{};

}  // namespace

// Registering null clears the callback, and InvokeSendCallback then does nothing. Both reset
// functions also clear it.
void NUVARO_RegisterSendCallback(SendCallback fn) { gSendCallback.store(fn); }

namespace nuvarolink::dispatch {

// Copies each of the eighteen fields into its exported pointer with plain stores, one by one. A
// caller on another thread may therefore see a mix of the old and new tables while Bind runs.
void Bind(const FamilyTable& f) noexcept {
    NUVARO_SendCANMessage = f.sendCANMessage;
    NUVARO_SendStandardMessage = f.sendStandardMessage;
    NUVARO_SendExtendedMessage = f.sendExtendedMessage;
    NUVARO_SendExtendedMessage29 = f.sendExtendedMessage29;
    NUVARO_SendRegisterMessage = f.sendRegisterMessage;
    NUVARO_GetCANMessage = f.getCANMessage;
    NUVARO_GetMessage11_18 = f.getMessage11_18;
    NUVARO_GetMessage29 = f.getMessage29;
    NUVARO_SetTimeStampMode = f.setTimeStampMode;
    NUVARO_GetRXBufferLength = f.getRXBufferLength;
    NUVARO_GetTXBufferLength = f.getTXBufferLength;
    NUVARO_ClearBuffers = f.clearBuffers;
    NUVARO_GetREC = f.getREC;
    NUVARO_GetTEC = f.getTEC;
    NUVARO_GetRST = f.getRST;
    NUVARO_EnableReadTEC = f.enableReadTEC;
    NUVARO_EnableReadREC = f.enableReadREC;
    NUVARO_WaitForRxMessage = f.waitForRxMessage;
}

// Refers to a constexpr object with static storage, so the reference stays valid for the life of
// the program.
const FamilyTable& UnboundDefaults() noexcept { return kUnbound; }

void ResetToDefaults() noexcept {
    Bind(kUnbound);
    gSendCallback.store(nullptr);
}

// The value-initialized table puts every exported pointer back to null, as at load.
void ResetToUnprepared() noexcept {
    Bind(kUnprepared);
    gSendCallback.store(nullptr);
}

SendCallback CurrentSendCallback() noexcept { return gSendCallback.load(); }

void InvokeSendCallback(const CANMsg* msg) noexcept {
    // The callback is loaded once into a local, so a re-registration between the test and the call
    // cannot make this call a null pointer.
    if (const SendCallback fn = gSendCallback.load(); fn != nullptr) fn(msg);
}

}  // namespace nuvarolink::dispatch
