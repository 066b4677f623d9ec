// The simulated MCP2510/MCP2515: SPI decoding from the port lines, the register file and the
// controller's CAN side on a VirtualCanBus.
#include "nuvarosim/SimMcp251x.h"

#include <algorithm>
#include <cstring>

#include "core/CanIdentifier.h"
#include "parport/LornexPortLines.h"
#include "parport/Mcp251xRegisters.h"

namespace nuvarosim {
namespace {

using namespace nuvarolink::mcp251x;
using namespace nuvarolink::lornex;  // the port lines as the adapter wires them

// CAN error-counter limits: warning from 96, error passive from 128, bus off at 256.
constexpr int kErrorWarning = 96;
constexpr int kErrorPassive = 128;
constexpr int kBusOff = 256;

// Compares Id11 and Id18 instead of Id29, and all eight data bytes even beyond DLC; it tells
// whether a completion report belongs to the frame still held on the bus.
bool SameFrame(const CANMsg& a, const CANMsg& b) {
    return a.Id11 == b.Id11 && a.Id18 == b.Id18 && a.Extended == b.Extended && a.RTR == b.RTR &&
           a.DLC == b.DLC && std::memcmp(a.Data, b.Data, sizeof a.Data) == 0;
}

// These registers accept writes only in configuration mode; WriteLocked checks this.
bool FilterOrMaskRegister(uint8_t a) {
    return a <= 0x0B || (a >= 0x10 && a <= 0x1B) || (a >= kRegRxm0 && a <= kRegCnf1);
}

}  // namespace

uint32_t McpBitTimeNs(uint8_t cnf1, uint8_t cnf2, uint8_t cnf3) {
    return nuvarolink::mcp251x::BitTimeNs(cnf1, cnf2, cnf3, kMcpClockHz);
}

// Reset under the lock, so a new chip starts from the register values after reset, in
// configuration mode.
SimMcp251x::SimMcp251x(SimMcp251xConfig config) : config_(config) {
    std::lock_guard lock(mutex_);
    ResetLocked();
}

SimMcp251x::~SimMcp251x() { DetachFromBus(); }

// Leaves any earlier bus first; bitTimeNs_ is cleared and then recomputed from CNF1 to CNF3, and
// the new node is told its mode.
void SimMcp251x::AttachTo(VirtualCanBus& bus) {
    DetachFromBus();
    const auto node = bus.Attach(*this, 0);
    std::lock_guard lock(mutex_);
    bus_ = &bus;
    node_ = node;
    bitTimeNs_ = 0;
    UpdateBusLocked();
}

void SimMcp251x::DetachFromBus() {
    VirtualCanBus* bus = nullptr;
    VirtualCanBus::NodeId node = 0;
    {
        // The bus pointer is cleared under the lock so that callbacks arriving meanwhile find no
        // bus, and onBus_ forgets any frame in flight.
        std::lock_guard lock(mutex_);
        std::swap(bus, bus_);
        node = node_;
        onBus_ = -1;
        bitTimeNs_ = 0;
    }
    // Outside the lock: Detach waits for running callbacks, which take it.
    if (bus != nullptr) bus->Detach(node);
}

// ---- Port lines and SPI ----

void SimMcp251x::WriteLines(uint8_t lines) {
    // Each call gives the full state of the lines, and edges are found by comparing with the state
    // from the previous call.
    std::lock_guard lock(mutex_);
    ++stats_.lineWrites;
    const uint8_t old = lines_;
    lines_ = lines;
    // RESET is active low: the chip resets once when it goes low and then ignores everything while
    // it stays low.
    if (!(lines & kLineReset)) {
        if (!inReset_) ResetLocked();
        inReset_ = true;
        return;
    }
    inReset_ = false;
    // Falling edges on the request pins, when TXRTSCTRL makes them request pins.
    if ((old & kLineTx0Rts) && !(lines & kLineTx0Rts) && (regs_[kRegTxRtsCtrl] & 0x01)) RequestLocked(0);
    if ((old & kLineTx1Rts) && !(lines & kLineTx1Rts) && (regs_[kRegTxRtsCtrl] & 0x02)) RequestLocked(1);

    // CS is active low. A new selection drops any partial byte and output, and starts again at the
    // instruction byte.
    const bool select = !(lines & kLineCs);
    if (select && !selected_) {
        selected_ = true;
        ++stats_.transactions;
        bitCount_ = 0;
        outBitsLeft_ = 0;
        phase_ = Phase::kInstruction;
        clearOnDeselect_ = -1;
    } else if (!select && selected_) {
        // Returns before sampling SCK, so a clock edge in the same write that raises CS is not
        // counted.
        EndTransactionLocked();
        return;
    }
    if (!selected_) return;
    const bool sck = lines & kLineSck;
    const bool oldSck = old & kLineSck;
    // On a rising edge SI is shifted in, most significant bit first, and every eighth bit
    // completes a byte. The output count drops here so that the next falling edge presents the
    // next lower bit: after a load of 8, the first falling edge puts bit 7 on SO.
    if (sck && !oldSck) {
        shiftIn_ = static_cast<uint8_t>((shiftIn_ << 1) | ((lines & kLineSi) ? 1 : 0));
        if (outBitsLeft_ > 0) --outBitsLeft_;
        if (++bitCount_ == 8) {
            bitCount_ = 0;
            ByteLocked(shiftIn_);
        }
    } else if (!sck && oldSck && outBitsLeft_ > 0) {
        // Data changes on the falling edge and is valid at the next rising one.
        so_ = (outByte_ >> (outBitsLeft_ - 1)) & 1;
    }
}

// so_ is 1 after reset and otherwise keeps the last bit shifted out.
bool SimMcp251x::SerialOut() const {
    std::lock_guard lock(mutex_);
    return so_;
}

void SimMcp251x::LoadOutputLocked(uint8_t byte) {
    outByte_ = byte;
    outBitsLeft_ = 8;
}

void SimMcp251x::ByteLocked(uint8_t byte) {
    switch (phase_) {
        case Phase::kInstruction:
            instruction_ = byte;
            // Unknown instructions leave the phase at kIgnore, so the rest of the transaction is
            // consumed without effect.
            phase_ = Phase::kIgnore;
            if (byte == kInstrWrite || byte == kInstrRead || byte == kInstrBitModify) {
                phase_ = Phase::kAddress;
            } else if (byte == kInstrReadStatus) {
                phase_ = Phase::kStatus;
                LoadOutputLocked(StatusLocked());
            } else if (byte == kInstrReset) {
                ResetLocked();
            } else if ((byte & 0xF8) == 0x80) {
                // All requested buffers at once, so that priority decides among them.
                for (int b = 0; b < 3; ++b) {
                    // Sets the request flags directly instead of through RequestLocked, so
                    // TryTransmitLocked runs once with every requested buffer already pending.
                    if (byte & (1 << b))
                        regs_[kRegTxbCtrl[b]] = static_cast<uint8_t>((regs_[kRegTxbCtrl[b]] | kTxbTxReq) &
                                                                     ~(kTxbAbtf | kTxbTxErr));
                }
                TryTransmitLocked();
            } else if (config_.bufferInstructions && (byte & 0xF8) == 0x40 && (byte & 0x07) <= 5) {
                // LOAD TX BUFFER: 0x40/0x42/0x44 from SIDH, +1 from D0.
                const int buffer = (byte >> 1) & 0x03;
                // Example: 0x42 selects buffer 1 from SIDH (ctrl + 1) and 0x43 selects it from D0
                // (ctrl + 6); the limit of 5 keeps the buffer index below 3.
                address_ = static_cast<uint8_t>(kRegTxbCtrl[buffer] + ((byte & 1) ? 6 : 1));
                phase_ = Phase::kWrite;
            } else if (config_.bufferInstructions && (byte & 0xF9) == 0x90) {
                // READ RX BUFFER: 0x90/0x94 from SIDH, +2 from D0; the flag clears at the end.
                const int buffer = (byte >> 2) & 1;
                // Example: 0x96 selects buffer 1 from D0, since bit 2 chooses the buffer and bit 1
                // the start.
                address_ = static_cast<uint8_t>(kRegRxbCtrl[buffer] + ((byte & 2) ? 6 : 1));
                clearOnDeselect_ = buffer;
                phase_ = Phase::kRead;
                LoadOutputLocked(ReadLocked(address_));
            }
            break;
        case Phase::kAddress:
            // Registers span 0x00 to 0x7F, so the address is 7 bits and later increments wrap
            // within that range.
            address_ = byte & 0x7F;
            if (instruction_ == kInstrWrite) {
                phase_ = Phase::kWrite;
            } else if (instruction_ == kInstrRead) {
                phase_ = Phase::kRead;
                LoadOutputLocked(ReadLocked(address_));
            } else {
                phase_ = Phase::kMask;
            }
            break;
        case Phase::kWrite:
            WriteLocked(address_, byte);
            // Each further byte goes to the next register, wrapping from 0x7F to 0x00.
            address_ = (address_ + 1) & 0x7F;
            break;
        case Phase::kRead:
            // The next register is loaded after each full byte, so back-to-back read bytes come
            // from consecutive registers.
            address_ = (address_ + 1) & 0x7F;
            LoadOutputLocked(ReadLocked(address_));
            break;
        case Phase::kMask:
            mask_ = byte;
            phase_ = Phase::kData;
            break;
        case Phase::kData: {
            const uint8_t now = ReadLocked(address_);
            // The new value goes through WriteLocked, so read-only registers and the
            // configuration-mode rule still apply; later bytes are ignored.
            WriteLocked(address_, static_cast<uint8_t>((now & ~mask_) | (byte & mask_)));
            phase_ = Phase::kIgnore;
            break;
        }
        // READ STATUS repeats the current status byte for as long as the host keeps clocking.
        case Phase::kStatus: LoadOutputLocked(StatusLocked()); break;
        case Phase::kIgnore: break;
    }
}

void SimMcp251x::EndTransactionLocked() {
    selected_ = false;
    outBitsLeft_ = 0;
    // The receive flag of a READ RX BUFFER transaction is cleared only here, after the host has
    // clocked out all the bytes it wants.
    if (clearOnDeselect_ >= 0) regs_[kRegCanIntF] &= static_cast<uint8_t>(~kIntRxIf[clearOnDeselect_]);
    clearOnDeselect_ = -1;
}

// ---- Registers ----

void SimMcp251x::ResetLocked() {
    ++stats_.resets;
    // CANSTAT and CANCTRL get their reset values, all other registers zero. A frame in flight is
    // withdrawn from the bus before onBus_ is cleared, so no later completion is taken for it.
    // lines_ and inReset_ keep their values.
    regs_.fill(0);
    regs_[kRegCanStat] = 0x80;
    regs_[kRegCanCtrl] = 0x87;
    selected_ = false;
    outBitsLeft_ = 0;
    so_ = true;
    tec_ = rec_ = 0;
    busOff_ = false;
    opMode_ = kModeConfig;
    if (bus_ != nullptr && onBus_ >= 0) bus_->AbortTransmits(node_);
    onBus_ = -1;
    UpdateBusLocked();
}

// Every address ending in 0xE reads CANSTAT with the live operating mode in its top bits, and
// every address ending in 0xF reads CANCTRL. The counters are ints and are clamped to 255, since
// bus-off raises TEC to 256. EFLG is computed on each read.
uint8_t SimMcp251x::ReadLocked(uint8_t address) const {
    address &= 0x7F;
    if ((address & 0x0F) == 0x0E)
        return static_cast<uint8_t>((opMode_ << kOpModeShift) | (regs_[kRegCanStat] & 0x1F));
    if ((address & 0x0F) == 0x0F) return regs_[kRegCanCtrl];
    if (address == kRegTec) return static_cast<uint8_t>(std::min(tec_, 255));
    if (address == kRegRec) return static_cast<uint8_t>(std::min(rec_, 255));
    if (address == kRegEflg) return EflgLocked();
    return regs_[address];
}

void SimMcp251x::WriteLocked(uint8_t address, uint8_t value) {
    address &= 0x7F;
    // Any address ending in 0xF writes CANCTRL, and a mode request takes effect at once.
    if ((address & 0x0F) == 0x0F) {
        regs_[kRegCanCtrl] = value;
        ApplyModeLocked();
        return;
    }
    if ((address & 0x0F) == 0x0E || address == kRegTec || address == kRegRec) return;  // read only
    // Filters, masks and bit timing take writes only in configuration mode.
    if (FilterOrMaskRegister(address) && opMode_ != kModeConfig) return;
    for (int b = 0; b < 3; ++b) {
        if (address != kRegTxbCtrl[b]) continue;
        const bool was = regs_[address] & kTxbTxReq;
        // Only the bits in 0x0B change. Setting the request flag goes through RequestLocked, which
        // also clears the abort and error flags and may start sending; clearing it aborts that
        // buffer.
        regs_[address] = static_cast<uint8_t>((regs_[address] & ~0x0B) | (value & 0x0B));
        if (!was && (value & kTxbTxReq)) {
            regs_[address] &= static_cast<uint8_t>(~kTxbTxReq);
            RequestLocked(b);
        } else if (was && !(value & kTxbTxReq)) {
            AbortLocked(b);
        }
        return;
    }
    if (address == kRegRxbCtrl[0]) {
        // BUKT is copied into kRxbBukt1 so that both bits read alike, and only the bits in 0x64
        // are taken from the value.
        const uint8_t bukt1 = (value & kRxbBukt) ? kRxbBukt1 : 0;
        regs_[address] =
            static_cast<uint8_t>((regs_[address] & ~(0x64 | kRxbBukt1)) | (value & 0x64) | bukt1);
    } else if (address == kRegRxbCtrl[1]) {
        regs_[address] = static_cast<uint8_t>((regs_[address] & ~0x60) | (value & 0x60));
    } else if (address == kRegEflg) {
        regs_[address] = value & 0xC0;  // only the overflow flags are writable
    } else {
        regs_[address] = value;
    }
    // Any write to a bit-timing register recomputes the bit time and updates the bus node.
    if (address == kRegCnf1 || address == kRegCnf2 || address == kRegCnf3) UpdateBusLocked();
}

uint8_t SimMcp251x::StatusLocked() const {
    const uint8_t intf = regs_[kRegCanIntF];
    // Bits 0 and 1 are the receive flags; buffer b adds its request flag at bit 2+2b and its
    // transmit interrupt flag at bit 3+2b, so a pending buffer 1 alone gives 0x10.
    uint8_t s = intf & 0x03;
    for (int b = 0; b < 3; ++b) {
        if (regs_[kRegTxbCtrl[b]] & kTxbTxReq) s |= static_cast<uint8_t>(0x04 << (2 * b));
        if (intf & kIntTxIf[b]) s |= static_cast<uint8_t>(0x08 << (2 * b));
    }
    return s;
}

uint8_t SimMcp251x::EflgLocked() const {
    // Only the two overflow bits are stored; the rest follow the counters, so TEC 100 with REC 0
    // reads 0x05.
    uint8_t f = regs_[kRegEflg] & 0xC0;
    if (tec_ >= kErrorWarning || rec_ >= kErrorWarning) f |= 0x01;
    if (rec_ >= kErrorWarning) f |= 0x02;
    if (tec_ >= kErrorWarning) f |= 0x04;
    if (rec_ >= kErrorPassive) f |= 0x08;
    if (tec_ >= kErrorPassive) f |= 0x10;
    if (busOff_) f |= 0x20;
    return f;
}

// ---- Modes and the bus ----

void SimMcp251x::ApplyModeLocked() {
    // While the injected fault is set, mode requests stay in CANCTRL but opMode_ never changes.
    if (modeNeverReached_) return;
    const uint8_t requested = regs_[kRegCanCtrl] >> kOpModeShift;
    if (requested == opMode_) return;
    if (requested == kModeConfig) {
        // Leaving the bus: pending transmissions end, and the error state starts afresh.
        for (int b = 0; b < 3; ++b) AbortLocked(b);
        tec_ = rec_ = 0;
        busOff_ = false;
    }
    // After the switch the bus node is told the new mode, and buffers already pending may start in
    // normal or loopback mode.
    opMode_ = requested;
    UpdateBusLocked();
    TryTransmitLocked();
}

void SimMcp251x::UpdateBusLocked() {
    // The node takes part in the bus only in normal or listen-only mode and when not bus-off; a
    // bit time of 0 tells the bus it is off.
    const bool on = (opMode_ == kModeNormal || opMode_ == kModeListenOnly) && !busOff_;
    bitTimeNs_ = on ? McpBitTimeNs(regs_[kRegCnf1], regs_[kRegCnf2], regs_[kRegCnf3]) : 0;
    if (bus_ == nullptr) return;
    bus_->SetMode(node_, bitTimeNs_, opMode_ == kModeListenOnly);
}

void SimMcp251x::RequestLocked(int buffer) {
    regs_[kRegTxbCtrl[buffer]] =
        static_cast<uint8_t>((regs_[kRegTxbCtrl[buffer]] | kTxbTxReq) & ~(kTxbAbtf | kTxbTxErr));
    TryTransmitLocked();
}

void SimMcp251x::AbortLocked(int buffer) {
    // Does nothing for a buffer with no pending request; the bus is only told when this buffer's
    // frame is the one in flight.
    if (!(regs_[kRegTxbCtrl[buffer]] & kTxbTxReq)) return;
    regs_[kRegTxbCtrl[buffer]] = static_cast<uint8_t>((regs_[kRegTxbCtrl[buffer]] & ~kTxbTxReq) | kTxbAbtf);
    if (onBus_ == buffer) {
        if (bus_ != nullptr) bus_->AbortTransmits(node_);
        onBus_ = -1;
    }
}

CANMsg SimMcp251x::TxFrameLocked(int buffer) const {
    // The registers after the control register are SIDH, SIDL, EID8, EID0, DLC and D0 to D7. Bit
    // 0x08 of SIDL marks an extended frame, the DLC is clamped to 8, and all eight data bytes are
    // copied whatever the DLC.
    const uint8_t* r = &regs_[kRegTxbCtrl[buffer] + 1];
    CANMsg f{};
    f.Extended = (r[1] & 0x08) ? 1 : 0;
    f.Id11 = static_cast<uint16_t>((r[0] << 3) | (r[1] >> 5));
    f.Id18 = f.Extended ? (uint32_t{r[1] & 0x03u} << 16) | (uint32_t{r[2]} << 8) | r[3] : 0;
    f.Id29 = f.Extended ? nuvarolink::JoinId29(f.Id11, f.Id18) : f.Id11;
    f.RTR = (r[4] & 0x40) ? 1 : 0;
    f.DLC = std::min<uint8_t>(r[4] & 0x0F, 8);
    std::memcpy(f.Data, r + 5, 8);
    return f;
}

void SimMcp251x::CompleteLocked(int buffer) {
    regs_[kRegTxbCtrl[buffer]] &= static_cast<uint8_t>(~kTxbTxReq);
    regs_[kRegCanIntF] |= kIntTxIf[buffer];
    ++stats_.framesTransmitted;
}

// The pending buffer of highest priority (TXP, then the higher buffer number) goes next. Only
// one frame is handed to the bus at a time, so the choice is made when the previous one ends.
void SimMcp251x::TryTransmitLocked() {
    const bool loopback = opMode_ == kModeLoopback;
    // In loopback mode each frame completes at once and is received by this chip, and the loop
    // goes on to the next buffer. In normal mode only one frame is handed to the bus, and the loop
    // ends.
    while (onBus_ < 0 && !busOff_ && (opMode_ == kModeNormal || loopback)) {
        int best = -1;
        for (int b = 0; b < 3; ++b) {
            if (!(regs_[kRegTxbCtrl[b]] & kTxbTxReq)) continue;
            // The >= gives ties to the higher buffer number: buffers 0 and 2 both with priority 3
            // choose buffer 2.
            if (best < 0 || (regs_[kRegTxbCtrl[b]] & 0x03) >= (regs_[kRegTxbCtrl[best]] & 0x03)) best = b;
        }
        if (best < 0) return;
        const CANMsg frame = TxFrameLocked(best);
        if (loopback) {
            CompleteLocked(best);
            AcceptLocked(frame);
            continue;
        }
        // Without a bus or bit time the request stays pending until a later mode or bus change
        // calls this function again.
        if (bus_ == nullptr || bitTimeNs_ == 0) return;
        onBus_ = best;
        onBusFrame_ = frame;
        bus_->Transmit(node_, frame);
    }
}

void SimMcp251x::OnTransmitted(const CANMsg& frame, bool acknowledged, SimTime) {
    std::lock_guard lock(mutex_);
    // Reports for a frame that no longer matches onBusFrame_ are dropped.
    if (onBus_ < 0 || !SameFrame(frame, onBusFrame_)) return;  // aborted meanwhile
    const int buffer = onBus_;
    if (acknowledged) {
        onBus_ = -1;
        // A successful transmission lowers TEC by one.
        if (tec_ > 0) --tec_;
        CompleteLocked(buffer);
        TryTransmitLocked();
        return;
    }
    // No acknowledgement: an error-passive sender's counter stays (it may be alone on the bus).
    if (tec_ < kErrorPassive) tec_ += 8;
    regs_[kRegTxbCtrl[buffer]] |= kTxbTxErr;
    // In one-shot mode the failed frame is aborted and the next buffer may start; otherwise the
    // buffer keeps its request and onBus_ still holds the frame.
    if (regs_[kRegCanCtrl] & kCanCtrlOneShot) {
        AbortLocked(buffer);
        TryTransmitLocked();
    }
}

void SimMcp251x::OnBusError(SimTime) {
    std::lock_guard lock(mutex_);
    if (opMode_ != kModeNormal || busOff_) return;
    // Each bus error adds one to REC, up to 255, but only in normal mode and when not bus-off.
    rec_ = std::min(rec_ + 1, 255);
}

void SimMcp251x::EnterBusOffLocked() {
    busOff_ = true;
    // TEC rises to at least 256, every pending buffer is aborted, and a bit time of 0 takes the
    // node off the bus. ApplyModeLocked clears busOff_ on a change to configuration mode, and
    // ResetLocked clears it too.
    tec_ = std::max(tec_, kBusOff);
    for (int b = 0; b < 3; ++b) AbortLocked(b);
    UpdateBusLocked();
}

// ---- Receiving ----

void SimMcp251x::OnFrame(const CANMsg& frame, SimTime) {
    std::lock_guard lock(mutex_);
    if (opMode_ != kModeNormal && opMode_ != kModeListenOnly) return;
    // A good reception lowers REC by one, but only while it is below the error-passive limit.
    if (rec_ > 0 && rec_ < kErrorPassive) --rec_;
    AcceptLocked(frame);
}

bool SimMcp251x::MatchesLocked(const CANMsg& frame, uint8_t maskAddress, uint8_t filterAddress) const {
    const uint8_t* m = &regs_[maskAddress];
    const uint8_t* f = &regs_[filterAddress];
    const bool extended = frame.Extended != 0;
    // The filter's extended bit must match the frame's type. Clear mask bits are don't-care, and
    // set ones must agree between filter and identifier over 11 or 29 bits.
    if (extended != ((f[1] & 0x08) != 0)) return false;
    const auto id11 = [](const uint8_t* r) { return (uint32_t{r[0]} << 3) | (r[1] >> 5); };
    const auto id29 = [&](const uint8_t* r) {
        return (id11(r) << 18) | (uint32_t{r[1] & 0x03u} << 16) | (uint32_t{r[2]} << 8) | r[3];
    };
    // Example: mask 0x7F0 with filter 0x340 accepts standard identifiers 0x340 to 0x34F.
    if (!extended) return ((id11(f) ^ (frame.Id11 & nuvarolink::kId11Mask)) & id11(m)) == 0;
    const uint32_t id =
        nuvarolink::JoinId29(frame.Id11 & nuvarolink::kId11Mask, frame.Id18 & nuvarolink::kId18Mask);
    return ((id29(f) ^ id) & id29(m)) == 0;
}

void SimMcp251x::AcceptLocked(const CANMsg& frame) {
    const auto passes = [&](int buffer, int filter) {
        // RXM 3 accepts every frame, 1 only standard frames and 2 only extended ones; 0 uses the
        // filters for both types.
        const uint8_t rxm = (regs_[kRegRxbCtrl[buffer]] >> 5) & 0x03;
        if (rxm == 3) return true;  // masks and filters off
        if ((rxm == 1 && frame.Extended) || (rxm == 2 && !frame.Extended)) return false;
        return MatchesLocked(frame, buffer == 0 ? kRegRxm0 : kRegRxm1, kFilterAddress[filter]);
    };
    int hit = -1;
    // Filters 0 and 1 with mask 0 belong to RXB0 and are tried first; filters 2 to 5 with mask 1
    // are tried only when neither of those hits.
    for (int filter = 0; filter < 2 && hit < 0; ++filter) {
        if (passes(0, filter)) hit = filter;
    }
    if (hit >= 0) {
        // A free RXB0 takes the frame. A full RXB0 with BUKT set passes it to RXB1 with the filter
        // number it matched; otherwise the overflow flag for buffer 0 is set and the frame is
        // lost.
        if (!(regs_[kRegCanIntF] & kIntRxIf[0])) {
            regs_[kRegRxbCtrl[0]] = static_cast<uint8_t>((regs_[kRegRxbCtrl[0]] & ~0x03) | hit);
            StoreLocked(0, frame);
        } else if (regs_[kRegRxbCtrl[0]] & kRxbBukt) {
            if (!(regs_[kRegCanIntF] & kIntRxIf[1])) {
                regs_[kRegRxbCtrl[1]] = static_cast<uint8_t>((regs_[kRegRxbCtrl[1]] & ~0x07) | hit);
                StoreLocked(1, frame);
            } else {
                regs_[kRegEflg] |= kEflgRxOvr[1];
                ++stats_.overflows;
            }
        } else {
            regs_[kRegEflg] |= kEflgRxOvr[0];
            ++stats_.overflows;
        }
        return;
    }
    for (int filter = 2; filter < 6 && hit < 0; ++filter) {
        if (passes(1, filter)) hit = filter;
    }
    if (hit < 0) {
        ++stats_.framesRejected;
        return;
    }
    // A full RXB1 keeps its old frame; the new one is dropped and counted as an overflow.
    if (regs_[kRegCanIntF] & kIntRxIf[1]) {
        regs_[kRegEflg] |= kEflgRxOvr[1];
        ++stats_.overflows;
        return;
    }
    regs_[kRegRxbCtrl[1]] = static_cast<uint8_t>((regs_[kRegRxbCtrl[1]] & ~0x07) | hit);
    StoreLocked(1, frame);
}

void SimMcp251x::StoreLocked(int buffer, const CANMsg& frame) {
    // Same layout as TxFrameLocked. A standard remote frame is marked by bit 0x10 of SIDL, an
    // extended one by bit 0x40 of the DLC register, and remote frames leave the old data bytes in
    // place.
    uint8_t* r = &regs_[kRegRxbCtrl[buffer] + 1];
    const bool extended = frame.Extended != 0;
    const uint32_t id11 = frame.Id11 & 0x7FFu;
    r[0] = static_cast<uint8_t>(id11 >> 3);
    r[1] = static_cast<uint8_t>((id11 & 0x07) << 5);
    if (extended) {
        r[1] = static_cast<uint8_t>(r[1] | 0x08 | ((frame.Id18 >> 16) & 0x03));
        r[2] = static_cast<uint8_t>(frame.Id18 >> 8);
        r[3] = static_cast<uint8_t>(frame.Id18);
    } else {
        if (frame.RTR) r[1] |= 0x10;  // SRR
        r[2] = r[3] = 0;
    }
    const uint8_t dlc = frame.DLC & 0x0F;
    r[4] = static_cast<uint8_t>(dlc | (extended && frame.RTR ? 0x40 : 0));
    if (!frame.RTR) std::memcpy(r + 5, frame.Data, std::min<uint8_t>(dlc, 8));
    regs_[kRegCanIntF] |= kIntRxIf[buffer];
    ++stats_.framesReceived;
}

// ---- Faults and observation ----

void SimMcp251x::SetModeNeverReached(bool on) {
    std::lock_guard lock(mutex_);
    modeNeverReached_ = on;
}

void SimMcp251x::InjectReceiveOverflow(int buffer) {
    std::lock_guard lock(mutex_);
    // Any buffer number other than 0 sets the overflow flag of buffer 1.
    regs_[kRegEflg] |= kEflgRxOvr[buffer == 0 ? 0 : 1];
}

void SimMcp251x::InjectBusOff() {
    std::lock_guard lock(mutex_);
    EnterBusOffLocked();
}

void SimMcp251x::SetErrorCounters(uint8_t tec, uint8_t rec) {
    std::lock_guard lock(mutex_);
    // Only the counters change; busOff_ and the bus node are not updated, and EFLG reflects the
    // new values on its next read.
    tec_ = tec;
    rec_ = rec;
}

SimMcp251x::Stats SimMcp251x::GetStats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

uint8_t SimMcp251x::Register(uint8_t address) const {
    std::lock_guard lock(mutex_);
    // Goes through ReadLocked, so mirrored and computed registers read as they would over SPI.
    return ReadLocked(address);
}

uint8_t SimMcp251x::OperationMode() const {
    std::lock_guard lock(mutex_);
    return opMode_;
}

uint32_t SimMcp251x::BitTimeNs() const {
    std::lock_guard lock(mutex_);
    return bitTimeNs_;
}

uint8_t SimMcp251x::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace nuvarosim
