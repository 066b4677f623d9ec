// The MOSKET_ exports: registration of the program's functions, open and close through them,
// and forwarding of each adapter operation to its slot on the caller's thread.
#include "nuvarolink/Mosket.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "callback/MosketSlots.h"
#include "core/DispatchBinding.h"

namespace nuvarolink::mosket {

Slots& RegisteredFunctions() noexcept {
    static Slots slots;
    return slots;
}

}  // namespace nuvarolink::mosket

namespace {

using nuvarolink::mosket::RegisteredFunctions;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kNoLimit = 0xFFFFFFFF;
// A long wait reaches the program's wait function in slices of this length, so that a close
// releases the waiting reader within one slice even when the program's wait does not notice.
constexpr uint32_t kWaitSliceMs = 100;

// Counts the closes, so that a waiting reader sees one that happened while it waited.
std::atomic<uint64_t> gCloses{0};

// Runs the registered init function; on success the NUVARO pointers lead to MOSKET from now on.
bool OpenWith(uint32_t openArgument) {
    const MosketInitFnc init = RegisteredFunctions().init.load();
    if (init == nullptr || init(openArgument) == 0) return false;
    nuvarolink::dispatch::Bind(NUVARO_FAMILY_TABLE(MOSKET));
    return true;
}

}  // namespace

void MOSKET_SetErrorFnc(MosketErrorFnc fn) { RegisteredFunctions().error.store(fn); }
void MOSKET_SetInitFnc(MosketInitFnc fn) { RegisteredFunctions().init.store(fn); }
void MOSKET_SetCloseFnc(MosketCloseFnc fn) { RegisteredFunctions().close.store(fn); }
void MOSKET_SetSendFnc(MosketSendFnc fn) { RegisteredFunctions().send.store(fn); }
void MOSKET_SetReceiveFnc(MosketReceiveFnc fn) { RegisteredFunctions().receive.store(fn); }
void MOSKET_SetRxLengthFnc(MosketLengthFnc fn) { RegisteredFunctions().rxLength.store(fn); }
void MOSKET_SetTxLengthFnc(MosketLengthFnc fn) { RegisteredFunctions().txLength.store(fn); }
void MOSKET_SetWaitForMessageFnc(MosketWaitFnc fn) { RegisteredFunctions().wait.store(fn); }
void MOSKET_SetRECFnc(MosketCounterFnc fn) { RegisteredFunctions().rec.store(fn); }
void MOSKET_SetTECFnc(MosketCounterFnc fn) { RegisteredFunctions().tec.store(fn); }

bool MOSKET_Open(uint32_t openArgument, MosketErrorFnc error, MosketInitFnc init, MosketCloseFnc close,
                 MosketSendFnc send, MosketReceiveFnc receive, MosketWaitFnc wait, MosketCounterFnc rec,
                 MosketCounterFnc tec) {
    MOSKET_SetErrorFnc(error);
    MOSKET_SetInitFnc(init);
    MOSKET_SetCloseFnc(close);
    MOSKET_SetSendFnc(send);
    MOSKET_SetReceiveFnc(receive);
    MOSKET_SetWaitForMessageFnc(wait);
    MOSKET_SetRECFnc(rec);
    MOSKET_SetTECFnc(tec);
    return OpenWith(openArgument);
}

bool MOSKET_Open_Ext(uint32_t openArgument) { return OpenWith(openArgument); }

bool MOSKET_Close() {
    const MosketCloseFnc close = RegisteredFunctions().close.load();
    if (close == nullptr) return false;
    ++gCloses;  // before the program's close, which may wake its own waiting reader
    close();
    return true;
}

bool MOSKET_SendCANMessage(CANMsg msg) {
    const MosketSendFnc send = RegisteredFunctions().send.load();
    if (send == nullptr) return false;
    // msg is already this call's own copy: the send callback may change it, and the send
    // function gets it with those changes.
    nuvarolink::dispatch::InvokeSendCallback(&msg);
    send(msg);
    return true;
}

bool MOSKET_GetCANMessage(CANMsg* msg) {
    const MosketReceiveFnc receive = RegisteredFunctions().receive.load();
    return receive != nullptr && receive(msg) != 0;
}

uint32_t MOSKET_GetRXBufferLength() {
    const MosketLengthFnc length = RegisteredFunctions().rxLength.load();
    return length != nullptr ? length() : 0;
}

uint32_t MOSKET_GetTXBufferLength() {
    const MosketLengthFnc length = RegisteredFunctions().txLength.load();
    return length != nullptr ? length() : 0;
}

uint8_t MOSKET_GetREC() {
    const MosketCounterFnc rec = RegisteredFunctions().rec.load();
    return rec != nullptr ? rec() : 0;
}

uint8_t MOSKET_GetTEC() {
    const MosketCounterFnc tec = RegisteredFunctions().tec.load();
    return tec != nullptr ? tec() : 0;
}

bool MOSKET_WaitForRxMessage(uint32_t timeoutMs) {
    const MosketWaitFnc wait = RegisteredFunctions().wait.load();
    if (wait == nullptr) return false;
    if (timeoutMs <= kWaitSliceMs) {
        wait(timeoutMs);
        return false;
    }
    const uint64_t closes = gCloses.load();
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint32_t slice = kWaitSliceMs;
        if (timeoutMs != kNoLimit) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            slice = static_cast<uint32_t>(std::min<long long>(left, kWaitSliceMs));
        }
        const auto start = Clock::now();
        wait(slice);
        if (gCloses.load() != closes) return false;
        // Back before its time: the program's wait saw a frame (or does not wait at all).
        if (Clock::now() - start < std::chrono::milliseconds(slice)) return false;
        const MosketLengthFnc rxLength = RegisteredFunctions().rxLength.load();
        if (rxLength != nullptr && rxLength() > 0) return false;
    }
}

uint32_t MOSKET_GetRST() { return 0; }

// Operations a program cannot register. The sends report false: nothing was sent, and a
// program must not take the frame as gone.
bool MOSKET_SendStandardMessage(uint32_t, uint8_t, uint8_t, const uint8_t*) { return false; }
bool MOSKET_SendExtendedMessage(uint32_t, uint32_t, uint8_t, uint8_t, const uint8_t*) { return false; }
bool MOSKET_SendExtendedMessage29(uint32_t, uint8_t, uint8_t, const uint8_t*) { return false; }
bool MOSKET_GetMessage11_18(uint8_t*, uint16_t*, uint32_t*, uint8_t*, uint8_t*, uint8_t*) { return false; }
bool MOSKET_GetMessage29(uint8_t*, uint32_t*, uint8_t*, uint8_t*, uint8_t*) { return false; }
bool MOSKET_SendRegisterMessage(const uint8_t*) { return false; }
void MOSKET_ClearBuffers() {}
void MOSKET_SetTimeStampMode(bool) {}
void MOSKET_EnableReadREC(bool) {}
void MOSKET_EnableReadTEC(bool) {}
