// Open and close of the LORNEX adapter and the configuration of its controller: set-up after a
// reset, bit rate, operating modes, acceptance filters, the single-wire pin and error counters.
// Every function that talks to the controller takes the (recursive) SPI lock itself, so a caller
// never interleaves its transactions with a pass of the service thread.
#include <algorithm>
#include <cstring>

#include "nuvarolink/DefaultTiming.h"
#include "nuvarolink/PortIo.h"
#include "parport/driver/LornexDriver.h"

namespace nuvarolink::lornex {
namespace {

namespace pio = nuvaro::portio;
using SpiGuard = std::lock_guard<std::recursive_mutex>;

// CANCTRL values written: the requested mode with the clock output on.
constexpr uint8_t kCtrlConfig = 0x84;
// CANCTRL values for normal, loop-back and listen-only mode, each written through Ctrl so the
// one-shot bit is added when it is on.
constexpr uint8_t kCtrlNormal = 0x04;
constexpr uint8_t kCtrlLoopback = 0x44;
constexpr uint8_t kCtrlListenOnly = 0x64;
// A mode change is written up to this many times before the mode error is logged; with the waits
// in EnterMode, a normal-mode change that never takes holds its caller about 6 × (35 + 35) = 420
// ms.
constexpr int kModeAttempts = 6;
constexpr unsigned kModeWaitMs = 35;
constexpr unsigned kModeWaitAtMostMs = 40;
constexpr unsigned kLoopbackWaitMs = 40;

// After the hardware reset in LORNEX_Open, this is written to a filter register and read back; a
// different value means no controller answers on the port.
constexpr uint8_t kPresencePattern = 0xAA;
// Bounds, in milliseconds, for a worker thread to end on close and then to be joined.
constexpr unsigned kTerminateWaitMs = 5000;
constexpr unsigned kJoinWaitMs = 1000;
// Period of the service and delivery timers: one tick per millisecond.
constexpr unsigned kTickMs = 1;

constexpr const char* kTextNoPortAccess = "ERROR: WINIO not initialized";
constexpr const char* kTextNotConnected = "ERROR: Device LORNEX not connect";
constexpr const char* kTextMode = "ERROR: MCP2510 - Mode";
constexpr int32_t kCodeNotConnected = 0;
constexpr int32_t kCodeMode = 9;
constexpr int32_t kCodeNoPortAccess = 10;

// Bit-rate codes in the order of LORNEX_default_timing; anything else uses the 250 entry.
constexpr int32_t kTableRates[kLornexTimingEntries] = {10, 20, 33, 50, 62, 83, 100, 125, 250, 500, 1000};
constexpr int kEntry250 = 8;

// Every CANCTRL write goes through here, so a change of the one-shot setting takes effect at the
// next mode write, not at once.
uint8_t Ctrl(uint8_t value) {
    return D().oneShot.load() ? static_cast<uint8_t>(value | kCanCtrlOneShot) : value;
}

// The operating mode the controller reports, shifted down so that it compares with the kMode
// constants.
uint8_t OpMode() { return static_cast<uint8_t>(ReadRegister(kRegCanStat) >> kOpModeShift); }

// Packs the stored timing into the three configuration bytes: prescaler, jump width, propagation,
// phase 1, phase 2 and triple sampling. The fields count from 1 and are stored less 1, so no
// segment may be 0. Example: prescaler 1, jump width 1, propagation 2, phase 1 3, phase 2 3 and no
// triple sampling give 0x01, then 0x80 | 0x10 | 0x01 = 0x91, then 0x02.
void ComputeFromParameters() {
    auto& d = D();
    const uint8_t* t = d.timing;
    d.cnf[0] = static_cast<uint8_t>(((t[1] - 1) << 6) | t[0]);
    d.cnf[1] = static_cast<uint8_t>(0x80 | ((t[3] - 1) << 3) | (t[2] - 1) | (t[5] ? 0x40 : 0));
    d.cnf[2] = static_cast<uint8_t>(t[4] - 1);
}

// The setters keep these bytes stored even when write is false, so a later set-up with the user
// code writes them.
void WriteCnf() {
    WriteRegister(kRegCnf1, D().cnf[0]);
    WriteRegister(kRegCnf2, D().cnf[1]);
    WriteRegister(kRegCnf3, D().cnf[2]);
}

// Changes only the enable line and keeps the other port lines as the shadow holds them.
void SetEnableLine(bool on) {
    const uint8_t s = D().shadow;
    WritePort(static_cast<uint8_t>(on ? (s | kLineTx0Rts) : (s & ~kLineTx0Rts)));
}

// The stored timing before any SetParamSpeed: segments and jump width at their smallest
// valid value 1, as the clamp would leave them.
void ClearTimingParameters() {
    auto& d = D();
    std::memset(d.timing, 0, sizeof d.timing);
    d.timing[1] = d.timing[2] = d.timing[3] = d.timing[4] = 1;
    // Earlier SetRegSpeed bytes are given up: a user-speed set-up now computes from these values.
    d.cnfFromRegisters = false;
}

// Does nothing for a thread that was never created, so close works with or without a delivery
// thread; the reset pointer lets a later open create a new one.
void StopThread(std::unique_ptr<nuvo_base::CThread>& thread) {
    if (!thread) return;
    thread->Terminate(true, kTerminateWaitMs);
    thread->Join(kJoinWaitMs);
    thread.reset();
}

// Any code above 1 gives normal priority, which LORNEX_Open leaves unset.
EThreadPriority PriorityOf(uint32_t priority) {
    if (priority == 0) return ePriorityTimeCritical;
    if (priority == 1) return ePriorityHighest;
    return ePriorityNormal;
}

// A mode change with its retries; loop-back and listen-only wait once more between attempts.
void EnterMode(uint8_t ctrl, uint8_t opMode, unsigned firstWaitMs, unsigned firstAtMostMs,
               bool pauseBetweenAttempts) {
    // The lock is held across all attempts and waits, so the service thread makes no pass in
    // between.
    SpiGuard lock(D().spi);
    for (int attempt = 1; attempt <= kModeAttempts; ++attempt) {
        WriteRegister(kRegCanCtrl, Ctrl(ctrl));
        ModeWait(firstWaitMs, firstAtMostMs);
        if (OpMode() == opMode) return;
        // A failed attempt returns to configuration mode before the next one. After the last
        // failure the controller stays in configuration mode and the error is logged.
        WriteRegister(kRegCanCtrl, Ctrl(kCtrlConfig));
        ModeWait(kModeWaitMs, kModeWaitAtMostMs);
        // For loop-back, six failures take about 6 × (40 + 35) + 5 × 35 = 625 ms.
        if (attempt < kModeAttempts && pauseBetweenAttempts) ModeWait(kModeWaitMs, kModeWaitMs);
    }
    Log(kCodeMode, kTextMode);
}

}  // namespace

// Brings the controller from any state to normal mode at the given speed, whatever mode
// LORNEX_SetMode chose before. The lock spans every step, so a service pass never runs on a
// half-written set-up.
void FullSetup(int32_t speed, bool defaultFilters, KeepReceived keep) {
    SpiGuard lock(D().spi);
    D().speed.store(speed);
    LORNEX_SetConfigMode();
    if (defaultFilters) LORNEX_SetDefaultFilters();
    // Transmit priorities fall from buffer 0 to buffer 2, the order
    // EmptyTransmitQueueIntoController relies on to keep queued frames in order.
    WriteRegister(kRegTxb0Ctrl, 0x03);
    WriteRegister(kRegTxb1Ctrl, 0x02);
    WriteRegister(kRegTxb2Ctrl, 0x00);
    // With request pins in use, the pin control is set for two buffers only, matching
    // RequestToSend, which pulses pins for buffers 0 and 1 and uses an instruction for buffer 2.
    WriteRegister(kRegTxRtsCtrl, PinsRequestTransmission() ? 0x03 : 0x00);
    WriteRegister(kRegRxb0Ctrl, 0x04);
    WriteRegister(kRegRxb1Ctrl, 0x00);
    WriteRegister(kRegBfpCtrl, 0x0F);
    WriteRegister(kRegCanIntF, 0x00);
    // The interrupt flags were just cleared, so both receive buffers count as empty and the
    // arrival-order bookkeeping starts over.
    D().lastFreed = kNoBufferFreed;
    WriteRegister(kRegEflg, 0x00);
    // With the user code, this keeps the bytes from SetRegSpeed or recomputes them from
    // SetParamSpeed values.
    LORNEX_SetCANSpeed(static_cast<CAN_SPEED>(speed), true);
    // No interrupts are enabled; the service thread polls the flags.
    WriteRegister(kRegCanIntE, 0x00);
    // Recovery after a bus error keeps received frames; open and the reset functions drop them.
    ClearQueues(keep);
    LORNEX_SetNormalMode();
}

}  // namespace nuvarolink::lornex

using namespace nuvarolink::lornex;

// Fails with no thread started when already open, when port access can't be set up, or when no
// controller answers. The callbacks and options are stored before these checks either way.
bool LORNEX_Open(uint16_t port, CAN_SPEED speed, LogCallback log, LornexReceiveCallback receive,
                 uint32_t variant, bool oneShot, bool passive, uint32_t priority) {
    auto& d = D();
    std::lock_guard openLock(d.openLock);
    // A second open would start a second service thread on the same port.
    if (d.open) return false;
    {
        SpiGuard lock(d.spi);
        d.log.store(log);
        d.receive.store(receive);
        d.speed.store(speed);
        d.oneShot.store(oneShot);
        d.passive.store(passive);
        // Variants above 3 become 2, the variant that uses neither request pins, buffer
        // instructions nor the single-wire line.
        d.variant = variant <= 3 ? variant : 2;
        d.readTec.store(false);
        d.readRec.store(false);
        // The loss and order reports count from the open.
        d.orderUncertain = d.orderUncertainReported = 0;
        ResetDropCount();
        ClearTimingParameters();
        if (!pio::InitializeWinIo(port)) {
            Log(kCodeNoPortAccess, kTextNoPortAccess);
            return false;
        }
        d.tec.store(0);
        d.rec.store(0);
        d.port = port;
        d.shadow = 0;
        HardwareReset();
        WriteRegister(kRegRxf0, kPresencePattern);
        if (ReadRegister(kRegRxf0) != kPresencePattern) {
            Log(kCodeNotConnected, kTextNotConnected);
            // Port access is given up again, so a failed open leaves the port as it found it.
            pio::ShutdownWinIo();
            return false;
        }
        FullSetup(speed, true, KeepReceived::kNo);
    }
    // The running flag is set before the thread starts, since each thread loop ends at once while
    // its flag is false.
    d.serviceRunning.store(true);
    d.serviceTimer = std::make_unique<nuvo_base::CTimer>(kTickMs);
    d.serviceThread =
        std::make_unique<nuvo_base::CThread>(&ServiceThreadMain, nullptr, false, nullptr, nullptr);
    const EThreadPriority level = PriorityOf(priority);
    if (level != ePriorityNormal) d.serviceThread->SetPriority(level);
    // The timer runs before the thread starts, so the first wait of the service loop already has
    // ticks coming.
    d.serviceTimer->Start(nuvo_base::ePeriodic);
    // A delivery thread exists only when a receive callback is given; otherwise received frames
    // stay in the receive queue.
    if (receive != nullptr) {
        d.deliveryRunning.store(true);
        d.deliveryTimer = std::make_unique<nuvo_base::CTimer>(kTickMs);
        d.deliveryThread =
            std::make_unique<nuvo_base::CThread>(&DeliveryThreadMain, nullptr, false, nullptr, nullptr);
        if (level != ePriorityNormal) d.deliveryThread->SetPriority(level);
        d.deliveryTimer->Start(nuvo_base::ePeriodic);
        d.deliveryThread->Start();
    }
    // Receiving is switched on before the service thread's first pass can queue frames.
    SetReceiving(true);
    d.serviceThread->Start();
    // Set last, under the open lock, so a concurrent close waits for the open and then finds
    // everything started.
    d.open = true;
    return true;
}

// Returns true also when the adapter is not open.
bool LORNEX_Close() {
    auto& d = D();
    std::lock_guard openLock(d.openLock);
    if (!d.open) return true;
    SetReceiving(false);  // a reader waiting for a frame gets false now, not at its time-out
    d.serviceRunning.store(false);
    // The service thread stops first, so no frame is queued while delivery ends; the timers go
    // after both threads, which wait on them.
    StopThread(d.serviceThread);
    d.deliveryRunning.store(false);
    StopThread(d.deliveryThread);
    d.deliveryTimer.reset();
    d.serviceTimer.reset();
    {
        SpiGuard lock(d.spi);
        // Port access ends under the SPI lock, so no transaction of a caller holding that lock is
        // cut off.
        pio::ShutdownWinIo();
    }
    d.open = false;
    return true;
}

// The second argument is ignored. Unlike LORNEX_Reset, this also pulses the reset line and reloads
// the default filters; both drop received and queued frames.
void LORNEX_HWReset(CAN_SPEED speed, bool) {
    // Holding the SPI lock keeps the service thread between two passes, paused or not asked.
    SpiGuard lock(D().spi);
    D().speed.store(speed);
    HardwareReset();
    FullSetup(speed, true, KeepReceived::kNo);
}

void LORNEX_Reset(CAN_SPEED speed, bool) {
    SpiGuard lock(D().spi);
    FullSetup(speed, false, KeepReceived::kNo);
}

void LORNEX_SetupWithDefaultFilters(CAN_SPEED speed) { FullSetup(speed, true, KeepReceived::kNo); }
void LORNEX_Setup(CAN_SPEED speed) { FullSetup(speed, false, KeepReceived::kNo); }

// Table codes take their bytes from LORNEX_default_timing: 125 is found at index 7, while a code
// not in the table, say 800, uses the 250 entry and is still stored as 800. The user code keeps
// SetRegSpeed bytes; otherwise it recomputes them from the stored timing.
void LORNEX_SetCANSpeed(CAN_SPEED speed, bool write) {
    auto& d = D();
    SpiGuard lock(d.spi);
    d.speed.store(speed);
    if (speed == CAN_SPEED_USER) {
        if (!d.cnfFromRegisters) ComputeFromParameters();
    } else {
        const auto* it = std::find(std::begin(kTableRates), std::end(kTableRates), int32_t{speed});
        const int entry =
            it == std::end(kTableRates) ? kEntry250 : static_cast<int>(it - std::begin(kTableRates));
        std::memcpy(d.cnf, LORNEX_default_timing[entry], 3);
    }
    // At 33 the single-wire enable line is raised and at 83 it is dropped; on other variants both
    // steps change nothing.
    if (speed == CAN_SPEED_33) LORNEX_SiWi_SetEnablePin(true);
    if (speed == CAN_SPEED_83 && SingleWire()) SetEnableLine(false);
    if (write) WriteCnf();
}

void LORNEX_SetParamSpeed(uint8_t prescaler, uint8_t jumpWidth, uint8_t propSeg, uint8_t phaseSeg1,
                          uint8_t phaseSeg2, bool tripleSampling, bool write) {
    auto& d = D();
    SpiGuard lock(d.spi);
    // Segments and jump width count from 1; a 0 would wrap into neighbouring register bits.
    const auto clamp = [](uint8_t v, uint8_t hi) { return std::clamp<uint8_t>(v, 1, hi); };
    // The prescaler is only capped at 63, the width of its field, so 0 stays 0.
    d.timing[0] = std::min<uint8_t>(prescaler, 63);
    d.timing[1] = clamp(jumpWidth, 4);
    d.timing[2] = clamp(propSeg, 8);
    d.timing[3] = clamp(phaseSeg1, 8);
    d.timing[4] = clamp(phaseSeg2, 8);
    d.timing[5] = tripleSampling ? 1 : 0;
    // From now on, later user-speed set-ups compute from these values instead of earlier
    // SetRegSpeed bytes.
    d.cnfFromRegisters = false;
    ComputeFromParameters();
    d.speed.store(CAN_SPEED_USER);
    if (write) WriteCnf();
}

void LORNEX_SetRegSpeed(uint8_t cnf1, uint8_t cnf2, uint8_t cnf3, bool write) {
    auto& d = D();
    SpiGuard lock(d.spi);
    d.cnf[0] = cnf1;
    d.cnf[1] = cnf2;
    d.cnf[2] = cnf3;
    // A later set-up with code 0 (also the recovery after a bus error) keeps these values.
    d.cnfFromRegisters = true;
    d.speed.store(CAN_SPEED_USER);
    if (write) WriteCnf();
}

uint32_t LORNEX_GetSpeed() { return static_cast<uint32_t>(D().speed.load()); }

// One write and one wait, with no check that the mode was taken and no retry, unlike EnterMode.
void LORNEX_SetConfigMode() {
    SpiGuard lock(D().spi);
    WriteRegister(kRegCanCtrl, Ctrl(kCtrlConfig));
    ModeWait(kModeWaitMs, kModeWaitAtMostMs);
}

void LORNEX_SetNormalMode() { EnterMode(kCtrlNormal, kModeNormal, kModeWaitMs, kModeWaitAtMostMs, false); }

void LORNEX_SetLoopbackMode() {
    EnterMode(kCtrlLoopback, kModeLoopback, kLoopbackWaitMs, kLoopbackWaitMs, true);
}

void LORNEX_SetListenOnlyMode() {
    EnterMode(kCtrlListenOnly, kModeListenOnly, kModeWaitMs, kModeWaitMs, true);
}

// The mode is stored even when unknown; an unknown value leaves the controller as it is, and a
// later FullSetup ends in normal mode whatever is stored.
void LORNEX_SetMode(uint32_t mode) {
    D().mode.store(mode);
    switch (mode) {
        case 0: LORNEX_SetConfigMode(); break;
        case 1: LORNEX_SetNormalMode(); break;
        case 2: LORNEX_SetLoopbackMode(); break;
        case 3: LORNEX_SetListenOnlyMode(); break;
        default: break;
    }
}

uint32_t LORNEX_GetMode() { return D().mode.load(); }
// Takes effect at the next CANCTRL write, since Ctrl reads the setting only then.
void LORNEX_SetOneShotMode(bool on) { D().oneShot.store(on); }
// While set, service passes leave the transmit queue untouched.
void LORNEX_SetPassiveMode(bool on) { D().passive.store(on); }

void LORNEX_SetDefaultFilters() {
    struct Value {
        uint8_t address;
        uint8_t sidl;
    };
    // Both masks open; filters 0, 2, 3 take standard frames, 1, 4, 5 extended ones.
    static constexpr Value kDefaults[] = {{kRegRxm0, 0x00},          {kFilterAddress[0], 0x00},
                                          {kFilterAddress[1], 0x08}, {kRegRxm1, 0x00},
                                          {kFilterAddress[2], 0x00}, {kFilterAddress[3], 0x00},
                                          {kFilterAddress[4], 0x08}, {kFilterAddress[5], 0x08}};
    SpiGuard lock(D().spi);
    // Each entry fills four consecutive registers from its address, and only the second of the
    // four differs between entries.
    for (const auto& v : kDefaults) {
        WriteRegister(v.address, 0x00);
        WriteRegister(static_cast<uint8_t>(v.address + 1), v.sidl);
        WriteRegister(static_cast<uint8_t>(v.address + 2), 0x00);
        WriteRegister(static_cast<uint8_t>(v.address + 3), 0x00);
    }
}

// Buffer 0 is served by mask 0 and filters 0 and 1, buffer 1 by mask 1 and filters 2 to 5. A null
// pointer leaves its registers unchanged. Returns the group's filter count, or -1 for another
// buffer.
int32_t LORNEX_SetMaskGroup(uint8_t buffer, const uint8_t* mask, const uint8_t* a, const uint8_t* b,
                            const uint8_t* c, const uint8_t* d) {
    const auto put = [](uint8_t address, const uint8_t* value) {
        if (value != nullptr) WriteRegisterBlock(address, value, 4);
    };
    SpiGuard lock(D().spi);
    if (buffer == 0) {
        put(kRegRxm0, mask);
        put(kFilterAddress[0], a);
        put(kFilterAddress[1], b);
        return 2;
    }
    if (buffer == 1) {
        put(kRegRxm1, mask);
        put(kFilterAddress[2], a);
        put(kFilterAddress[3], b);
        put(kFilterAddress[4], c);
        put(kFilterAddress[5], d);
        return 4;
    }
    return -1;
}

// Returns -1 for a mask other than 0 or 1; a null value writes nothing and still returns 0.
int32_t LORNEX_SetFilterMask(uint8_t mask, const uint8_t* value) {
    if (mask > 1) return -1;
    if (value == nullptr) return 0;
    SpiGuard lock(D().spi);
    const uint8_t address = mask == 0 ? kRegRxm0 : kRegRxm1;
    for (uint8_t i = 0; i < 4; ++i) WriteRegister(static_cast<uint8_t>(address + i), value[i]);
    return 0;
}

// Any mask other than 0 reads mask 1; a null value reads nothing.
int32_t LORNEX_GetFilterMask(uint8_t mask, uint8_t* value) {
    if (value == nullptr) return 0;
    SpiGuard lock(D().spi);
    ReadRegisters(mask == 0 ? kRegRxm0 : kRegRxm1, value, 4);
    return 0;
}

int32_t LORNEX_SetFilterFilter(uint8_t filter, const uint8_t* value) {
    if (filter > 5) return -1;
    if (value == nullptr) return 0;
    SpiGuard lock(D().spi);
    WriteRegisterBlock(kFilterAddress[filter], value, 4);
    return 0;
}

// An out-of-range filter or a null value returns 0 without reading, unlike the setter, which
// returns -1 for a bad filter.
int32_t LORNEX_GetFilterFilter(uint8_t filter, uint8_t* value) {
    if (filter > 5 || value == nullptr) return 0;
    SpiGuard lock(D().spi);
    ReadRegisters(kFilterAddress[filter], value, 4);
    return 0;
}

bool LORNEX_SiWi_SetEnablePin(bool on) {
    SpiGuard lock(D().spi);
    if (!SingleWire()) return false;
    SetEnableLine(on);
    return true;
}

// Reads the port back and reports the enable line; returns false, with nothing written to on,
// unless the variant is single wire.
bool LORNEX_SiWi_GetEnablePin(uint8_t* on) {
    SpiGuard lock(D().spi);
    if (!SingleWire()) return false;
    uint32_t value = 0;
    pio::GetPortVal(D().port, &value, 1);
    if (on != nullptr) *on = (value & kLineTx0Rts) ? 1 : 0;
    return true;
}

// The value read also becomes what LORNEX_GetTEC returns, as do the values service passes read
// while LORNEX_EnableReadTEC is on.
uint8_t LORNEX_ReadTEC() {
    SpiGuard lock(D().spi);
    const uint8_t v = ReadRegister(kRegTec);
    D().tec.store(v);
    return v;
}

uint8_t LORNEX_ReadREC() {
    SpiGuard lock(D().spi);
    const uint8_t v = ReadRegister(kRegRec);
    D().rec.store(v);
    return v;
}

void LORNEX_EnableReadTEC(bool on) { D().readTec.store(on); }
void LORNEX_EnableReadREC(bool on) { D().readRec.store(on); }
// Cached values: they change only through the read functions or through service passes with
// reading enabled.
uint8_t LORNEX_GetTEC() { return D().tec.load(); }
uint8_t LORNEX_GetREC() { return D().rec.load(); }
// Always 0.
uint32_t LORNEX_GetRST() { return 0; }
