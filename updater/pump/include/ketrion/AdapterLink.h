// The adapter as the update tool sees it: choose, open, close, and move single CAN frames.
// The window and the CLI drive the FENTRA adapter through this, so tests can put a double in.
#pragma once

#include <cstdint>
#include <string>

#include "nuvarolink/CANMsg.h"

namespace ketrion {

// Same shape as the driver's LogCallback: a code and a text that lives only for the call.
using AdapterLogFn = void (*)(int code, const char* text);

// How the adapter is found: by USB serial number, or by device number text ("0").
struct AdapterChoice {
    bool bySerial = false;
    std::string text = "0";

    bool operator==(const AdapterChoice&) const = default;
};

class AdapterLink {
public:
    virtual ~AdapterLink() = default;
    // Prepares and selects the adapter description; does not open it.
    virtual void Choose(const AdapterChoice& choice) = 0;
    // Opens the chosen adapter at 250 kbit/s; the driver reports its texts through log.
    virtual bool Open(AdapterLogFn log) = 0;
    // Harmless when not open.
    virtual void Close() = 0;
    // Non-blocking: the oldest received frame, or false when none is queued.
    virtual bool Receive(CANMsg& msg) = 0;
    virtual void Send(const CANMsg& msg) = 0;
    // Why the adapter is out of reach right now (a network adapter whose connection is down), for
    // a run that stalls; empty when nothing is known to be wrong.
    virtual std::string LostContact() const { return {}; }
};

}  // namespace ketrion
