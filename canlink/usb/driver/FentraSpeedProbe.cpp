// Bit-rate detection: listen at each table rate from the fastest down until a frame arrives.
#include <cstdio>

#include "nuvarolink/BitRate.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarolink/FentraHousekeeping.h"
#include "usb/driver/FentraDriverInternal.h"

namespace {

constexpr int32_t kFastestIndex = 10;  // 1000 kbit/s; index 0 is 10 kbit/s
constexpr uint32_t kStepMs = 10;
constexpr uint32_t kShortListenMs = 600;
constexpr uint32_t kShortWindowMs = 200;
constexpr uint32_t kListenOverheadMs = 500;
constexpr int32_t kProbeErrorCode = 4;

void ProbeCallback(int32_t code, const char*) {
    if (code != kProbeErrorCode) return;
    if (FentraAdapter* a = fentra::Actual()) a->speedProbeError = 1;
}

void Say(LogCallback log, const char* format, int32_t kbit) {
    if (!log) return;
    char text[64];
    std::snprintf(text, sizeof text, format, kbit);
    log(255, text);
}

}  // namespace

CAN_SPEED FENTRA_GetCANBusSpeed(LogCallback log, int32_t value, uint32_t listenMs) {
    FentraAdapter* a = fentra::Actual();
    if (a == nullptr) return CAN_SPEED_USER;
    // An adapter that is already open, or none at all: nothing to probe, and not ours to close.
    if (!FENTRA_Open(CAN_SPEED_10, true, &ProbeCallback, value)) return CAN_SPEED_USER;
    const uint32_t window = listenMs < kShortListenMs ? kShortWindowMs : listenMs - kListenOverheadMs;
    for (int32_t k = kFastestIndex; k >= 0; --k) {
        const auto code = static_cast<CAN_SPEED>(Int2CANSpeed(k));
        const int32_t kbit = Int2KBaud(k);
        a->speedProbeError = 0;
        // Listen-only: a wrong rate must not put error frames on a live bus. Frames heard at the
        // rate before do not count for this one.
        FENTRA_ListenOnly(code, true);
        fentra::WaitUntilForwarding(*a);  // the whole window listens at this rate
        FENTRA_ClearBuffers();
        Say(log, "Checking speed: %dk", kbit);
        nuvo_base::CThread::Sleep(kStepMs);
        for (uint32_t elapsed = kStepMs; elapsed < window; elapsed += kStepMs) {
            if (FENTRA_GetRXBufferLength() > 0 || a->speedProbeError) break;
            nuvo_base::CThread::Sleep(kStepMs);
        }
        if (FENTRA_GetRXBufferLength() > 0) {
            Say(log, "Detected speed: %dk", kbit);
            FENTRA_Close();
            return code;
        }
        if (log && !a->speedProbeError) log(255, "  ... timeout");
    }
    FENTRA_Close();
    return CAN_SPEED_USER;
}
