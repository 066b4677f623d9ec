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
inline constexpr int32_t kFentraRigKbit = 500;  // every bus-based rig runs at this rate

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
    // Waits until the partner has seen at least n frames from the family; returns all it saw.
    virtual std::vector<CANMsg> PartnerWaitFor(size_t n) = 0;
};

using RigFactory = std::function<std::unique_ptr<FamilyRig>()>;

// Families register their rig under their prefix; the suite runs over every registered one.
std::map<std::string, RigFactory>& Rigs();
struct RegisterRig {
    RegisterRig(const std::string& family, RigFactory factory) { Rigs()[family] = std::move(factory); }
};

// A plain node on a virtual bus: records what it hears and transmits on request.
using BusPartner = nuvarolink::test_support::RecordingNode;

}  // namespace backtoback
