// One adapter family opened through the dispatch layer, with a partner that sees what the
// family sends and can send to it: the family itself (BRIVEL loops back), the program's own
// functions (MOSKET), or a second node on a simulated bus (FENTRA, LORNEX, GALDIR).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/testing/RecordingNode.h"
#include "nuvarolink/CANMsg.h"
#include "nuvarosim/VirtualCanBus.h"

namespace backtoback {

using namespace std::chrono_literals;

inline constexpr auto kPatience = 5s;  // generous: the machine may be loaded
inline constexpr int32_t kDefaultRigKbit = 500;

// How a rig is built: the bus rate and the simulators' latencies and sizes.
struct RigOptions {
    int32_t kbit = kDefaultRigKbit;
    size_t fentraTransmitBufferFrames = 20;   // the simulated FENTRA adapter's buffer
    std::chrono::microseconds usbLatency{0};  // FENTRA: each USB transfer takes this long
    std::chrono::microseconds tcpLatency{0};  // GALDIR: the TCP link delays each packet
};

// What NUVARO_SendRegisterMessage does with a 13-byte SJA1000 transmit image.
enum class RegisterMessage {
    kRefused,          // false, nothing sent
    kEmptyRecordBack,  // an empty record comes back (loop-back)
    kFrameOnBus,       // the image goes out as the frame it describes
};

// What a family can do through the dispatch pointers; where it cannot, the pointer reports
// false (never true having done nothing).
struct Capabilities {
    bool identifierSends = true;    // SendStandardMessage, SendExtendedMessage(29)
    bool splitReceives = true;      // GetMessage11_18, GetMessage29
    bool stampsTime = true;         // SetTimeStampMode(true) gives local reception times
    bool callsSendCallback = true;  // SendCANMessage hands its frame to the send callback
    bool waitReportsFrames = true;  // WaitForRxMessage is true while a frame waits
    bool clearsBuffers = true;      // ClearBuffers drops the frames waiting
    RegisterMessage registerMessage = RegisterMessage::kRefused;
};

class FamilyRig {
public:
    virtual ~FamilyRig() = default;
    virtual Capabilities Caps() const = 0;
    // Prepares the dispatch layer and opens the family through it; ready for frames on return.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // After an open made by the test itself: waits until the adapter passes frames on.
    virtual bool WaitUntilReady() { return true; }
    // A network adapter's TCP port on 127.0.0.1 (GALDIR), else 0.
    virtual uint32_t TcpPort() const { return 0; }
    // The partner sends a frame to the family.
    virtual void PartnerSend(const CANMsg& frame) = 0;
    // The partner sends frames back to back, as fast as its path carries them.
    virtual void PartnerBurst(const std::vector<CANMsg>& frames) {
        for (const auto& f : frames) PartnerSend(f);
    }
    // The bus the family's adapter is on, for other nodes; null for families without a bus.
    virtual nuvarosim::VirtualCanBus* Bus() { return nullptr; }
    // Waits until the partner has seen at least n frames from the family; returns all it saw.
    virtual std::vector<CANMsg> PartnerWaitFor(size_t n) = 0;
};

using RigFactory = std::function<std::unique_ptr<FamilyRig>(const RigOptions&)>;

struct RigEntry {
    RigFactory make;
    bool onBus = false;      // the family's adapter sits on a simulated bus (rate and load apply)
    bool loopsBack = false;  // what the family sends comes back to its own receive functions
    std::unique_ptr<FamilyRig> operator()(const RigOptions& options = {}) const { return make(options); }
};

// Families register their rig under their prefix; the suites run over every registered one.
std::map<std::string, RigEntry>& Rigs();
struct RegisterRig {
    RegisterRig(const std::string& family, bool onBus, RigFactory factory, bool loopsBack = false) {
        Rigs()[family] = RigEntry{std::move(factory), onBus, loopsBack};
    }
};

// The log callback every rig opens its family with: it keeps what the driver reported.
void CaptureLog(int32_t code, const char* text);
struct LogLine {
    int32_t code;
    std::string text;
};
std::vector<LogLine> CapturedLog();
void ClearCapturedLog();

// A plain node on a virtual bus: records what it hears and transmits on request.
using BusPartner = nuvarolink::test_support::RecordingNode;

}  // namespace backtoback
