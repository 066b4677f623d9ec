// The two families without a bus: BRIVEL talks to itself, MOSKET to the test's own functions.
#include <deque>
#include <mutex>
#include <thread>

#include "FamilyRig.h"
#include "nuvarolink/Brivel.h"
#include "nuvarolink/DispatchLayer.h"
#include "nuvarolink/Mosket.h"

namespace backtoback {
namespace {

// Whatever the family sends comes back into its own receive queue, so the partner's view of a
// sent frame is the next record taken out of that queue.
class BrivelRig : public FamilyRig {
public:
    Capabilities Caps() const override {
        Capabilities c;
        c.registerMessage = RegisterMessage::kEmptyRecordBack;
        return c;
    }
    bool Open() override {
        NUVARO_Prepare();
        return NUVARO_Open(BRIVEL_INTERFACE, CAN_SPEED_500, &CaptureLog);
    }
    void Close() override { NUVARO_Close(); }
    // The queue is bounded: a full one refuses the frame until a receiver makes room.
    void PartnerSend(const CANMsg& frame) override {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (!BRIVEL_SendCANMessage(frame) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
    }
    std::vector<CANMsg> PartnerWaitFor(size_t n) override {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (seen_.size() < n && std::chrono::steady_clock::now() < end) {
            CANMsg m{};
            if (BRIVEL_GetCANMessage(&m))
                seen_.push_back(m);
            else
                BRIVEL_WaitForRxMessage(20);
        }
        return seen_;
    }

private:
    std::vector<CANMsg> seen_;
};

// The program's side of MOSKET: two queues, one per direction.
struct MosketLine {
    std::mutex mutex;
    std::deque<CANMsg> toFamily;
    std::vector<CANMsg> fromFamily;
};
MosketLine* gLine = nullptr;

uint8_t LineInit(uint32_t) { return gLine != nullptr ? 1 : 0; }
void LineClose() {}
void LineSend(CANMsg msg) {
    std::lock_guard lock(gLine->mutex);
    gLine->fromFamily.push_back(msg);
}
uint8_t LineReceive(CANMsg* msg) {
    std::lock_guard lock(gLine->mutex);
    if (gLine->toFamily.empty() || msg == nullptr) return 0;
    *msg = gLine->toFamily.front();
    gLine->toFamily.pop_front();
    return 1;
}
uint32_t LineRxLength() {
    std::lock_guard lock(gLine->mutex);
    return static_cast<uint32_t>(gLine->toFamily.size());
}
uint32_t LineTxLength() { return 0; }
void LineWait(uint32_t timeoutMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 5 ? timeoutMs : 5));
}
uint8_t LineCounter() { return 0; }

class MosketRig : public FamilyRig {
public:
    MosketRig() { gLine = &line_; }
    ~MosketRig() override {
        MOSKET_Open(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        MOSKET_SetRxLengthFnc(nullptr);
        MOSKET_SetTxLengthFnc(nullptr);
        gLine = nullptr;
    }
    Capabilities Caps() const override {
        Capabilities c;
        c.identifierSends = false;
        c.splitReceives = false;
        c.stampsTime = false;
        c.waitReportsFrames = false;
        c.clearsBuffers = false;  // not forwarded to the program
        return c;
    }
    bool Open() override {
        NUVARO_Prepare();
        MOSKET_SetErrorFnc(nullptr);
        MOSKET_SetInitFnc(&LineInit);
        MOSKET_SetCloseFnc(&LineClose);
        MOSKET_SetSendFnc(&LineSend);
        MOSKET_SetReceiveFnc(&LineReceive);
        MOSKET_SetRxLengthFnc(&LineRxLength);
        MOSKET_SetTxLengthFnc(&LineTxLength);
        MOSKET_SetWaitForMessageFnc(&LineWait);
        MOSKET_SetRECFnc(&LineCounter);
        MOSKET_SetTECFnc(&LineCounter);
        return NUVARO_Open(MOSKET_INTERFACE, CAN_SPEED_500, &CaptureLog);
    }
    void Close() override {
        NUVARO_Close();
        MOSKET_Close();
    }
    void PartnerSend(const CANMsg& frame) override {
        std::lock_guard lock(line_.mutex);
        line_.toFamily.push_back(frame);
    }
    std::vector<CANMsg> PartnerWaitFor(size_t) override {
        std::lock_guard lock(line_.mutex);  // the send function ran on the caller's thread
        return line_.fromFamily;
    }

private:
    MosketLine line_;
};

const RegisterRig kBrivel(
    "BRIVEL", false, [](const RigOptions&) { return std::make_unique<BrivelRig>(); }, true);
const RegisterRig kMosket("MOSKET", false, [](const RigOptions&) { return std::make_unique<MosketRig>(); });

}  // namespace
}  // namespace backtoback
