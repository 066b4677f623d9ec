// Controller set-up of the FENTRA adapter (SJA1000 PeliCAN registers), both bit-timing tables
// and the per-adapter settings.
#include <algorithm>

#include "core/Sja1000Registers.h"
#include "core/UserTimingRecord.h"
#include "nuvarolink/DefaultTiming.h"
#include "nuvarolink/FentraDriver.h"
#include "usb/driver/FentraDriverInternal.h"
#include "usb/driver/FentraTimingTables.h"

using fentra::Actual;

namespace sja1000 = nuvarolink::sja1000;

namespace {

// Firmware major version whose Osc16 batch limit is doubled.
constexpr uint8_t kFirmwareDoublesBatch = 3;

// The controller is put into reset mode before the clock divider and acceptance registers are
// written; the SJA1000 accepts those writes only in reset mode. The first read's result is
// discarded. A code of 0 with a mask of 0xFF lets every identifier through.
void ResetRegisters() {
    FENTRA_ReadReg(sja1000::kRegMode, nullptr);
    FENTRA_WriteReg(sja1000::kRegMode, sja1000::kModeReset);
    FENTRA_WriteReg(sja1000::kRegClockDivider, sja1000::kClockDividerPeliCan);
    for (uint8_t i = 0; i < sja1000::kAcceptanceRegisters; ++i)
        FENTRA_WriteReg(sja1000::kRegAcceptanceCode0 + i, 0);
    for (uint8_t i = 0; i < sja1000::kAcceptanceRegisters; ++i)
        FENTRA_WriteReg(sja1000::kRegAcceptanceMask0 + i, 0xFF);  // accept all
    FENTRA_WriteReg(sja1000::kRegInterruptEnable, 0);
}

// Reads the mode, writes it back with `bits`, keeping the filter bit; returns the last read.
bool EnterMode(uint8_t bits) {
    // Keeps the acceptance-filter bit and replaces the other mode bits. True only when the final
    // read-back succeeded.
    uint8_t mode = 0;
    FENTRA_ReadReg(sja1000::kRegMode, &mode);
    FENTRA_WriteReg(sja1000::kRegMode, (mode & sja1000::kModeAcceptanceFilterBit) | bits);
    return FENTRA_ReadReg(sja1000::kRegMode, &mode);
}

// Shared steps of the normal and the listen-only set-up; the firmware query only in the first.
void Setup(FentraAdapter& a, int32_t rate, bool readFirmware, uint8_t runMode) {
    // The link goes to configure mode before any register traffic and back to running only after
    // the limits are sent. The firmware is read before FENTRA_BaudRate_Osc16 because its batch
    // doubling tests firmwareMajor. A listen-only set-up keeps the version from an earlier read.
    fentra::QueueControl(a, nuvaro::usblink::kLinkModeConfigure);
    FENTRA_HandResetMode();
    ResetRegisters();
    if (readFirmware) {
        char text[13] = {};
        // A failed query stores 0.0, so no batch doubling follows.
        const auto version = FENTRA_GetFirmwareVersion(text) ? fentra::ParseFirmwareVersion(text)
                                                             : fentra::FirmwareVersion{0, 0};
        a.firmwareMajor = version.major;
        a.firmwareMinor = version.minor;
    }
    FENTRA_WriteReg(sja1000::kRegOutputControl, sja1000::kOutputControlNormal);
    FENTRA_WriteReg(sja1000::kRegInterruptEnable, sja1000::kInterruptsReceiveTransmit);
    FENTRA_BaudRate_Osc16(rate);
    // A limit asked for with FENTRA_SetUSBBlockLimit replaces the table's; the transmit window
    // follows what the adapter was sent.
    if (const uint32_t asked = a.blockLimit)
        a.criticalLimit = std::min<uint32_t>(asked, nuvaro::usblink::kMaxTransmitLimit);
    // These values go out cut to their low byte and clipped to kMaxTransmitLimit.
    FENTRA_CmdCriticalTransmitLimit(static_cast<int32_t>(a.criticalLimit));
    FENTRA_CmdReadyTransmitLimit(static_cast<int32_t>(a.readyLimit));
    fentra::QueueControl(a, nuvaro::usblink::kLinkModeRunning);
    EnterMode(runMode);
    // Zeroed last so that frame time stamps count overflows from this set-up on.
    a.stampOverflows = 0;
}

}  // namespace

// Does nothing unless an open adapter is selected.
void FENTRA_SetupBasic(int32_t rate) {
    FentraAdapter* a = Actual();
    if (a == nullptr || !a->opened) return;
    Setup(*a, rate, true, sja1000::kModeOperating);
}

void FENTRA_ListenOnly(int32_t rate, bool listenOnly) {
    FentraAdapter* a = Actual();
    if (a == nullptr || !a->opened) return;
    Setup(*a, rate, false, listenOnly ? sja1000::kModeListenOnly : sja1000::kModeOperating);
    // Set after the set-up, so the passive flag matches the mode just entered.
    a->passive = listenOnly ? 1 : 0;
}

// The read result is discarded; only the write into reset mode matters.
void FENTRA_HandResetMode() {
    FENTRA_ReadReg(sja1000::kRegMode, nullptr);
    FENTRA_WriteReg(sja1000::kRegMode, sja1000::kModeReset);
}

bool FENTRA_HandOperatingMode() { return EnterMode(sja1000::kModeOperating); }

// A negative timingEntry falls back to the current user timing. The open flag is not checked here;
// the register writes fail on their own through Transact.
void FENTRA_BaudRate_Osc16(int32_t rate) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return;
    const auto setting = fentra::Osc16SettingFor(rate);
    uint8_t btr0, btr1;
    if (setting.timingEntry >= 0) {
        btr0 = FENTRA_default_timing[setting.timingEntry][0];
        btr1 = FENTRA_default_timing[setting.timingEntry][1];
    } else {
        const auto user = nuvarolink::UserTimingToSja(nuvarolink::CurrentUserTiming());
        btr0 = user.btr0;
        btr1 = user.btr1;
    }
    a->criticalLimit = setting.limits.critical;
    a->readyLimit = setting.limits.ready;
    a->batchLimit = setting.batchLimit;
    FENTRA_WriteReg(sja1000::kRegBusTiming0, btr0);
    FENTRA_WriteReg(sja1000::kRegBusTiming1, btr1);
    // Applied to the table value freshly set above, so repeated calls do not compound the
    // doubling.
    if (a->firmwareMajor == kFirmwareDoublesBatch) a->batchLimit = a->batchLimit * 2;
}

// Unlike Osc16, this leaves batchLimit untouched.
void FENTRA_BaudRate_Osc20(int32_t rate) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return;
    const auto setting = fentra::Osc20SettingFor(rate);
    a->criticalLimit = setting.limits.critical;
    a->readyLimit = setting.limits.ready;
    FENTRA_WriteReg(sja1000::kRegBusTiming0, setting.btr0);
    FENTRA_WriteReg(sja1000::kRegBusTiming1, setting.btr1);
}

void FENTRA_SetTimeout(uint32_t ms) {
    // Used by each later Transact wait.
    if (FentraAdapter* a = Actual()) a->responseTimeout = ms;
}

// criticalLimit changes at once. A count of 0 leaves later set-ups using the table's limit.
void FENTRA_SetUSBBlockLimit(uint32_t count) {
    if (FentraAdapter* a = Actual()) {
        a->criticalLimit = count;
        a->blockLimit = count;  // the set-up would otherwise overwrite it before sending it
    }
}

void FENTRA_SWSetTransmitCritical(bool on) {
    // Only the driver flag changes, and no packet is sent. The receive thread overwrites it when a
    // buffer-state report arrives.
    if (FentraAdapter* a = Actual()) a->transmitCritical = on ? 1 : 0;
}

void FENTRA_SetPassiveMode(bool on) {
    // Only the driver flag; FENTRA_ListenOnly overwrites it.
    if (FentraAdapter* a = Actual()) a->passive = on ? 1 : 0;
}

void FENTRA_SetOneShotMode(bool on) {
    // Stores the flag on the selected adapter; nothing is sent here.
    if (FentraAdapter* a = Actual()) a->oneShot = on ? 1 : 0;
}

void FENTRA_ImproveEMCImmunity(uint32_t count) {
    // Needs an open adapter; the count goes straight to the D2XX pipe retry setting.
    FentraAdapter* a = Actual();
    if (a == nullptr || !a->opened) return;
    nuvaro::d2xx::FT_SetResetPipeRetryCount(a->handle, count);
}
