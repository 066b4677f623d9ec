// Requests the adapter answers (register access, loop-back, link mode, firmware version) and
// the requests without answer (link mode, adapter commands). A request waits for the first
// answer of its type, up to the response time-out.
#include <algorithm>
#include <cstring>
#include <functional>

#include "nuvarolink/FentraDriver.h"
#include "usb/driver/FentraDriverInternal.h"

namespace usblink = nuvaro::usblink;
using fentra::Actual;
using fentra::Guard;
using fentra::PacketBuffer;

namespace fentra {

// The receive thread drops packets whose type gives kAnswerQueueCount. Types
// kHwSyncWrite..kHwSyncSetPeriod all land in one shared queue.
AnswerQueue AnswerQueueOf(uint8_t type) {
    switch (type) {
        case usblink::kLoopback: return kAnsLoopback;
        case usblink::kGetLinkMode: return kAnsGetMode;
        case usblink::kReadReg: return kAnsReadReg;
        case usblink::kWriteReg: return kAnsWriteReg;
        case usblink::kWriteReadReg: return kAnsWriteReadReg;
        case usblink::kBitModReg: return kAnsBitMod;
        case usblink::kBitModReadReg: return kAnsBitModRead;
        case usblink::kFirmwareVersion: return kAnsFirmwareVersion;
        case usblink::kUnreadReply: return kAnsUnread;
        case usblink::kWriteInstruction: return kAnsWriteInstruction;
        default:
            if (type >= usblink::kHwSyncWrite && type <= usblink::kHwSyncSetPeriod) return kAnsHwSync;
            return kAnswerQueueCount;
    }
}

// The queue index is used unchecked, so it must be a RequestQueue value. The transmit thread is
// woken only after commandLock is released.
void QueueRequest(FentraAdapter& a, size_t queue, std::unique_ptr<PacketBuffer> packet) {
    {
        Guard hold(*a.commandLock);
        a.requestQueues[queue].push_back(std::move(packet));
    }
    a.transmitEvent->Set();
}

// Fails only when no packet buffer can be had. It does not check that the adapter is open, so
// Resynchronise can queue to its own adapter.
bool QueueControl(FentraAdapter& a, uint8_t linkMode) {
    auto packet = NewPacket();
    if (!packet) return false;
    usblink::BuildControl(*packet, linkMode);
    QueueRequest(a, kReqControl, std::move(packet));
    return true;
}

}  // namespace fentra

namespace {

// Picks which error counter a register mismatch raises; kNone skips the echo comparison.
enum class Check { kNone, kReadRegister, kWriteRegister };

// Built inline in each call, so the array behind data lives until Transact returns.
// wakeTransmitter false leaves the request for the transmit thread's next pass.
struct Request {
    fentra::RequestQueue queue;
    fentra::AnswerQueue answer;
    uint8_t type;
    std::initializer_list<uint8_t> data;
    bool wakeTransmitter = true;
    Check check = Check::kNone;
    int32_t reg = 0;
};

// Sends the request, waits for its answer and hands it to onAnswer. False on a time-out or a
// register mismatch, both counted.
bool Transact(const Request& r, const std::function<void(const PacketBuffer&)>& onAnswer = {}) {
    auto packet = fentra::NewPacket();
    if (!packet) return false;
    FentraAdapter* a = Actual();
    if (a == nullptr || !a->opened) return false;
    usblink::BuildRequest(*packet, r.type, std::span<const uint8_t>(r.data.begin(), r.data.size()));
    // The event is reset under commandLock before the request is queued, so an earlier answer's
    // signal cannot end this wait, and this request's answer cannot come before the reset.
    nuvo_base::CEvent& answerEvent = *a->answerEvents[r.answer];
    {
        Guard hold(*a->commandLock);
        answerEvent.Reset();
        a->requestQueues[r.queue].push_back(std::move(packet));
    }
    if (r.wakeTransmitter) a->transmitEvent->Set();
    // A wait that runs past responseTimeout counts as a time-out and returns false.
    if (answerEvent.Wait(a->responseTimeout) != eWaitSignalled) {
        ++a->timeouts;
        return false;
    }
    std::unique_ptr<PacketBuffer> answer;
    {
        Guard hold(*a->answerLock);
        auto& queue = a->answerQueues[r.answer];
        if (!queue.empty()) {
            answer = std::move(queue.front());
            queue.pop_front();
        }
    }
    // Another caller waiting for the same type may have taken the answer first.
    if (!answer) {
        ++a->timeouts;
        return false;
    }
    // The adapter echoes the register in byte 3, and only its low byte is compared. Example: reg
    // 0x105 sends 0x05, and an echo of 0x05 passes.
    if (r.check != Check::kNone && answer->bytes[3] != static_cast<uint8_t>(r.reg)) {
        // A mismatching read-register answer still reaches onAnswer, so the caller's value gets
        // byte 4 even though false is returned.
        if (onAnswer && r.type == usblink::kReadReg) onAnswer(*answer);
        if (r.check == Check::kReadRegister)
            ++a->readErrors;
        else
            ++a->writeErrors;
        return false;
    }
    if (onAnswer) onAnswer(*answer);
    ++a->answers;
    return true;
}

// Keeps bits 0..7; for example 0x1FF becomes 0xFF.
uint8_t Low(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

// The first byte is the sub-command and the rest are its data. Every caller passes at least one
// byte. No answer is awaited, and the open flag is not checked.
bool Command(std::initializer_list<uint8_t> bytes) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    auto packet = fentra::NewPacket();
    if (!packet) return false;
    const uint8_t* p = bytes.begin();
    usblink::BuildCommand(*packet, p[0], std::span<const uint8_t>(p + 1, bytes.size() - 1));
    fentra::QueueRequest(*a, fentra::kReqCommand, std::move(packet));
    return true;
}

}  // namespace

bool FENTRA_Loopback() {
    // True means a loop-back answer arrived within the response time-out.
    return Transact({fentra::kReqLoopback, fentra::kAnsLoopback, usblink::kLoopback, {}});
}

bool FENTRA_GetMode(int32_t* mode) {
    return Transact({fentra::kReqGetMode, fentra::kAnsGetMode, usblink::kGetLinkMode, {}},
                    [mode](const PacketBuffer& p) {
                        // The mode comes from byte 3; a null mode still lets the call succeed.
                        if (mode) *mode = p.bytes[3];
                    });
}

bool FENTRA_ReadReg(int32_t reg, uint8_t* value) {
    return Transact({fentra::kReqReadReg,
                     fentra::kAnsReadReg,
                     usblink::kReadReg,
                     {Low(reg)},
                     true,
                     Check::kReadRegister,
                     reg},
                    [value](const PacketBuffer& p) {
                        // Byte 4 holds the register value; nothing is written when value is null.
                        if (value) *value = p.bytes[4];
                    });
}

bool FENTRA_WriteReg(int32_t reg, int32_t value) {
    return Transact({fentra::kReqWriteReg,
                     fentra::kAnsWriteReg,
                     usblink::kWriteReg,
                     {Low(reg), Low(value)},
                     true,
                     Check::kWriteRegister,
                     reg});
}

bool FENTRA_WriteReadReg(int32_t reg, int32_t value, uint8_t* readBack) {
    return Transact({fentra::kReqWriteReadReg,
                     fentra::kAnsWriteReadReg,
                     usblink::kWriteReg,
                     {Low(reg), Low(value)},
                     true,
                     Check::kWriteRegister,
                     reg},
                    [readBack](const PacketBuffer& p) {
                        // Byte 4 carries the read-back value.
                        if (readBack) *readBack = p.bytes[4];
                    });
}

bool FENTRA_BitModReg(int32_t reg, int32_t mask, int32_t value) {
    // A wrong register echo counts as a read error, not a write error.
    return Transact({fentra::kReqBitMod,
                     fentra::kAnsBitMod,
                     usblink::kBitModReg,
                     {Low(reg), Low(mask), Low(value)},
                     true,
                     Check::kReadRegister,
                     reg});
}

bool FENTRA_BitModReadReg(int32_t reg, int32_t mask, int32_t value, uint8_t* readBack) {
    // The transmit thread finds this request on its next pass; it is not woken for it.
    return Transact({fentra::kReqBitModRead,
                     fentra::kAnsBitModRead,
                     usblink::kBitModReadReg,
                     {Low(reg), Low(mask), Low(value), 0},
                     false,
                     Check::kReadRegister,
                     reg},
                    [readBack](const PacketBuffer& p) {
                        // The request carries a trailing zero byte, and the read-back value comes
                        // from byte 6.
                        if (readBack) *readBack = p.bytes[6];
                    });
}

bool FENTRA_WriteInstruction(int32_t first, int32_t second) {
    // Each argument is cut to 16 bits and sent low byte first: 0x1234 goes out as 0x34, 0x12.
    const auto f = static_cast<uint16_t>(first), s = static_cast<uint16_t>(second);
    return Transact({fentra::kReqWriteInstruction,
                     fentra::kAnsWriteInstruction,
                     usblink::kWriteInstruction,
                     {Low(f), Low(f >> 8), Low(s), Low(s >> 8)}});
}

// Sends nothing and always reports failure.
bool FENTRA_ReadInstruction() { return false; }

bool FENTRA_GetFirmwareVersion(char* text) {
    // text must hold 13 chars: 12 copied from byte 3 onward, plus the terminator.
    constexpr size_t kVersionLength = 12;
    return Transact({fentra::kReqFirmwareVersion, fentra::kAnsFirmwareVersion, usblink::kFirmwareVersion, {}},
                    [text](const PacketBuffer& p) {
                        if (!text) return;
                        std::memcpy(text, &p.bytes[3], kVersionLength);
                        text[kVersionLength] = '\0';
                    });
}

bool FENTRA_SetMode(int32_t mode) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    // Only link modes 0..3 have a control packet; anything else is refused, not sent.
    if (mode < 0 || mode > 3) return false;
    // True once the control packet is queued; the open flag is not checked.
    return fentra::QueueControl(*a, static_cast<uint8_t>(mode));
}

// Each argument is cut to its low byte before queuing.
bool FENTRA_Command0(int32_t sub) { return Command({Low(sub)}); }
bool FENTRA_Command1(int32_t sub, int32_t a) { return Command({Low(sub), Low(a)}); }
bool FENTRA_Command2(int32_t sub, int32_t a, int32_t b) { return Command({Low(sub), Low(a), Low(b)}); }
bool FENTRA_Command3(int32_t sub, int32_t a, int32_t b, int32_t c) {
    return Command({Low(sub), Low(a), Low(b), Low(c)});
}

bool FENTRA_CmdBasicCAN() { return FENTRA_Command0(usblink::kCmdBasicCan); }
bool FENTRA_CmdPeliCAN() { return FENTRA_Command0(usblink::kCmdPeliCan); }
bool FENTRA_CmdResetMode() { return FENTRA_Command0(usblink::kCmdResetMode); }
bool FENTRA_CmdOperatingMode() { return FENTRA_Command0(usblink::kCmdOperatingMode); }
bool FENTRA_CmdBaudRate(int32_t btr0, int32_t btr1) {
    return FENTRA_Command2(usblink::kCmdBitTiming, btr0, btr1);
}
bool FENTRA_CmdCriticalTransmitLimit(int32_t limit) {
    // Low byte first, then clipped: 300 becomes 44, which is then limited to kMaxTransmitLimit.
    return FENTRA_Command1(usblink::kCmdCriticalLimit,
                           std::min<uint8_t>(Low(limit), usblink::kMaxTransmitLimit));
}
bool FENTRA_CmdReadyTransmitLimit(int32_t limit) {
    return FENTRA_Command1(usblink::kCmdReadyLimit,
                           std::min<uint8_t>(Low(limit), usblink::kMaxTransmitLimit));
}
// The flag goes out as 1 or 0.
bool FENTRA_CmdEnableReadTEC(bool on) { return FENTRA_Command1(usblink::kCmdReportTec, on ? 1 : 0); }
bool FENTRA_CmdEnableReadREC(bool on) { return FENTRA_Command1(usblink::kCmdReportRec, on ? 1 : 0); }
