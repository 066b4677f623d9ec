// The simulated FENTRA adapter: request handling, the SJA1000 register file, the transmit
// buffer with its reports, received frames with time stamps, HWSync slots and injected faults.
#include "nuvarosim/SimFentraAdapter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/Sja1000Registers.h"
#include "usb/UsbLinkPacket.h"
#include "usb/LinkFrameConversion.h"

namespace nuvarosim {

namespace link = nuvaro::usblink;
namespace sja1000 = nuvarolink::sja1000;
using namespace std::chrono_literals;

namespace {

// Ack errors are added only while tec_ is below this limit. From 127, one missed ack gives 135,
// and no further ones are counted.
constexpr uint8_t kErrorPassiveLimit = 128;  // ack errors stop counting from here
constexpr uint8_t kAckErrorPenalty = 8;
// The error-status report is sent only on the increment that brings rec_ to exactly this value,
// not again while rec_ stays above it.
constexpr uint8_t kErrorWarningLimit = 96;
constexpr uint8_t kStatusErrorAndIdle = 0x4C;      // error status, transmit complete, buffer free
constexpr uint8_t kCaptureRxStuffError = 0xA2;     // stuff error while receiving the identifier

}  // namespace

// Bit time in nanoseconds for the two bus timing registers at the 16 MHz oscillator.
uint32_t SjaBitTimeNs(uint8_t btr0, uint8_t btr1) {
    return sja1000::BitTimeNs(btr0, btr1, sja1000::kOscillator16MHz);
}

// The state is reset under the lock, so a new adapter starts as PowerUp leaves it. The latency
// thread is started only when usbLatency is positive. Otherwise bytes move between host and
// adapter on the calling thread.
SimFentraAdapter::SimFentraAdapter(SimFentraConfig config) : config_(std::move(config)) {
    {
        std::lock_guard lock(mutex_);
        ResetLocked();
    }
    if (config_.usbLatency > 0us) latencyThread_ = std::thread([this] { LatencyLoop(); });
}

// stopLatency_ is set under the lock before the notify, so LatencyLoop sees it when it wakes. The
// thread is joined before the adapter leaves the bus.
SimFentraAdapter::~SimFentraAdapter() {
    {
        std::lock_guard lock(mutex_);
        stopLatency_ = true;
    }
    latencyWake_.notify_all();
    if (latencyThread_.joinable()) latencyThread_.join();
    DetachFromBus();
}

// Detaches first, so the adapter sits on at most one bus. ApplyBusStateLocked then pushes the
// current bit time and listen-only setting to the new node.
void SimFentraAdapter::AttachTo(VirtualCanBus& bus) {
    DetachFromBus();
    std::lock_guard lock(mutex_);
    bus_ = &bus;
    node_ = bus.Attach(*this, 0);
    ApplyBusStateLocked();
}

// Clearing bitTimeNs_ means the next attach that leaves reset mode restarts the time stamp epoch.
void SimFentraAdapter::DetachFromBus() {
    VirtualCanBus* bus;
    VirtualCanBus::NodeId node;
    {
        std::lock_guard lock(mutex_);
        bus = bus_;
        node = node_;
        bus_ = nullptr;
        bitTimeNs_ = 0;
    }
    if (bus) bus->Detach(node);  // without our lock: a bus callback may be waiting for it
}

// ---- host side -------------------------------------------------------------------------

void SimFentraAdapter::HostWrite(std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        // While held, the bytes are kept raw and not parsed. HoldHostBytes(false) or
        // ReleaseHostFrames later feeds them to the parser in the order they came.
        if (holdFromHost_) {
            heldFromHost_.insert(heldFromHost_.end(), bytes.begin(), bytes.end());
            return;
        }
        // With latency, the bytes get a due time and wait for LatencyLoop. The notify wakes the
        // loop so it can recompute its wait.
        if (config_.usbLatency > 0us) {
            fromHostInFlight_.push_back(
                {WallClock::now() + config_.usbLatency, {bytes.begin(), bytes.end()}});
            latencyWake_.notify_all();
            return;
        }
        // Notify runs after the lock is released, because Notify takes mutex_ itself.
        TakeHostBytesLocked(bytes);
    }
    Notify();
}

// The bytes have reached the adapter: whole packets are handled in the order they came.
void SimFentraAdapter::TakeHostBytesLocked(std::span<const uint8_t> bytes) {
    // Bytes are appended to what is left from earlier calls, so a packet split across writes is
    // completed here.
    fromHost_.insert(fromHost_.end(), bytes.begin(), bytes.end());
    size_t pos = 0;
    for (;;) {
        // Skips up to the next sync byte and counts every skipped byte as garbage.
        while (pos < fromHost_.size() && fromHost_[pos] != link::kSync) {
            ++pos;
            ++stats_.hostGarbage;
        }
        // A whole header is needed before the length byte at pos+2 can be read.
        if (fromHost_.size() - pos < link::kHeaderSize) break;
        // Total length is the header plus the declared data count; for example, a data count of 2
        // gives kHeaderSize+2.
        const size_t length = link::kHeaderSize + fromHost_[pos + 2];
        if (length > link::kMaxDevicePacket) {  // not a packet start: look for the next sync
            ++pos;
            ++stats_.hostGarbage;
            continue;
        }
        // An incomplete packet stays in fromHost_ until more bytes arrive.
        if (fromHost_.size() - pos < length) break;
        // The buffer is zeroed and full-size, so a handler that reads past the declared data (such
        // as the HwSync period offset) sees zeros, not stale bytes.
        uint8_t packet[link::kPacketBufferSize] = {};
        std::copy_n(fromHost_.begin() + static_cast<long>(pos), length, packet);
        ++stats_.hostPackets;
        HandlePacketLocked(packet);
        pos += length;
    }
    // Removes everything consumed, garbage included, and keeps only the unfinished tail.
    fromHost_.erase(fromHost_.begin(), fromHost_.begin() + static_cast<long>(pos));
}

// Hands over what is due in both directions, the host's bytes first: a reply they cause starts
// its own way back from now on.
void SimFentraAdapter::DeliverDueLocked(WallClock::time_point now) {
    while (!fromHostInFlight_.empty() && fromHostInFlight_.front().due <= now) {
        // Moved out before pop_front, which destroys the element.
        const InFlight bytes = std::move(fromHostInFlight_.front());
        fromHostInFlight_.pop_front();
        TakeHostBytesLocked(bytes.bytes);
    }
    while (!toHostInFlight_.empty() && toHostInFlight_.front().due <= now) {
        const auto& bytes = toHostInFlight_.front().bytes;
        toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
        toHostInFlight_.pop_front();
        // Tells LatencyLoop to call Notify once this pass is done.
        pendingNotify_ = true;
    }
}

// The lock is held throughout except while waiting and while calling Notify. After a Notify the
// loop goes round again, because time has passed and more may be due.
void SimFentraAdapter::LatencyLoop() {
    std::unique_lock lock(mutex_);
    while (!stopLatency_) {
        DeliverDueLocked(WallClock::now());
        if (pendingNotify_) {
            lock.unlock();
            Notify();
            lock.lock();
            continue;
        }
        // The next wake is the earlier of the two queue fronts.
        std::optional<WallClock::time_point> next;
        if (!fromHostInFlight_.empty()) next = fromHostInFlight_.front().due;
        if (!toHostInFlight_.empty() && (!next || toHostInFlight_.front().due < *next))
            next = toHostInFlight_.front().due;
        // Waits until that due time or until HostWrite, SendLocked or the destructor notifies.
        // With nothing in flight, it waits without a deadline.
        if (next)
            latencyWake_.wait_until(lock, *next);
        else
            latencyWake_.wait(lock);
    }
}

// Hands over up to max bytes in order. Anything beyond max stays for the next read.
size_t SimFentraAdapter::HostRead(uint8_t* out, size_t max) {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(max, toHost_.size());
    std::copy_n(toHost_.begin(), n, out);
    toHost_.erase(toHost_.begin(), toHost_.begin() + static_cast<long>(n));
    return n;
}

size_t SimFentraAdapter::HostPending() const {
    std::lock_guard lock(mutex_);
    return toHost_.size();
}

// Drops both the bytes ready for the host and those still in flight.
void SimFentraAdapter::PurgeToHost() {
    std::lock_guard lock(mutex_);
    toHost_.clear();
    toHostInFlight_.clear();
}

// Drops only host bytes still in flight. A partly received packet in fromHost_ and any held bytes
// remain.
void SimFentraAdapter::PurgeFromHost() {
    std::lock_guard lock(mutex_);
    fromHostInFlight_.clear();
}

// notify_ is guarded by its own mutex, so the callback can run without mutex_ held and may call
// HostRead without deadlocking.
void SimFentraAdapter::SetHostNotify(std::function<void()> notify) {
    std::lock_guard lock(notifyMutex_);
    notify_ = std::move(notify);
}

// pendingNotify_ is cleared before the call, so one callback covers every byte queued since the
// last one. When nothing was queued, no callback runs.
void SimFentraAdapter::Notify() {
    {
        std::lock_guard lock(mutex_);
        if (!pendingNotify_) return;
        pendingNotify_ = false;
    }
    std::lock_guard lock(notifyMutex_);
    if (notify_) notify_();
}

// Unlike most entry points, this does not call Notify afterwards.
void SimFentraAdapter::PowerUp() {
    {
        std::lock_guard lock(mutex_);
        ResetLocked();
    }
}

// Returns the adapter to its power-up state. The mode register holds only the reset bit, so the
// bit time becomes 0 and the node is off the bus. Frames still pending on the bus are aborted.
void SimFentraAdapter::ResetLocked() {
    toHost_.clear();
    fromHost_.clear();
    toHostInFlight_.clear();
    fromHostInFlight_.clear();
    heldFromHost_.clear();
    static_assert(std::tuple_size_v<decltype(regs_)> == sja1000::kRegisterCount);
    regs_.fill(0);
    regs_[sja1000::kRegMode] = sja1000::kModeResetBit;
    linkMode_ = 0;
    criticalLimit_ = readyLimit_ = 0;
    critical_ = false;
    reportTec_ = reportRec_ = false;
    tec_ = rec_ = rst_ = 0;
    // The generation is read before the slot is overwritten and then bumped, so any HwSync
    // callback scheduled before the reset finds a mismatch and stops.
    for (auto& s : hwSync_) s = HwSync{{}, 0, false, false, s.generation + 1};
    if (bus_) bus_->AbortTransmits(node_);
    ApplyBusStateLocked();
}

// On the latency path, pendingNotify_ is set later, when DeliverDueLocked moves the bytes into
// toHost_.
void SimFentraAdapter::SendLocked(const uint8_t* packet, size_t length) {
    if (config_.usbLatency > 0us) {
        toHostInFlight_.push_back({WallClock::now() + config_.usbLatency, {packet, packet + length}});
        latencyWake_.notify_all();
        return;
    }
    toHost_.insert(toHost_.end(), packet, packet + length);
    pendingNotify_ = true;
}

void SimFentraAdapter::ReplyLocked(uint8_t type, std::initializer_list<uint8_t> data) {
    link::PacketBuffer p;
    const size_t length = link::BuildRequest(p, type, std::span(data.begin(), data.size()));
    SendLocked(p.bytes.data(), length);
}

// p is the full zero-padded packet and n is its declared data count. A request with too few data
// bytes is dropped without a reply.
void SimFentraAdapter::HandlePacketLocked(const uint8_t* p) {
    const uint8_t type = p[1];
    const uint8_t n = p[2];
    const uint8_t* d = p + link::kHeaderSize;
    switch (type) {
        case link::kLoopback: ReplyLocked(link::kLoopback, {}); return;
        case link::kGetLinkMode: ReplyLocked(link::kGetLinkMode, {linkMode_}); return;
        case link::kReadReg:
            if (n >= 1)
                ReplyLocked(link::kReadReg,
                            {d[0], d[0] < sja1000::kRegisterCount ? regs_[d[0]] : uint8_t{0}});
            return;
        case link::kWriteReg:
            if (n >= 2) {
                WriteRegisterLocked(d[0], d[1]);
                ReplyLocked(link::kWriteReg, {d[0]});
            }
            return;
        case link::kBitModReg:
        case link::kBitModReadReg:
            if (n >= 3) {
                // The mask in d[1] takes bits from d[2], and all other bits keep their old value:
                // old 0xF0, mask 0x0F, value 0x05 gives 0xF5. now is read back after the write,
                // which may have masked the value or refused it.
                const uint8_t old = d[0] < sja1000::kRegisterCount ? regs_[d[0]] : 0;
                WriteRegisterLocked(d[0], static_cast<uint8_t>((old & ~d[1]) | (d[2] & d[1])));
                const uint8_t now = d[0] < sja1000::kRegisterCount ? regs_[d[0]] : 0;
                if (type == link::kBitModReg) {
                    ReplyLocked(type, {d[0]});
                } else {
                    ReplyLocked(type, {d[0], d[1], d[2], now});
                }
            }
            return;
        case link::kAdapterCommand:
            // Clamps the limits to kMaxTransmitLimit and ignores unknown sub-commands.
            // UpdateBufferStateLocked still runs for every sub-command, so a newly set critical
            // limit can trigger a report at once.
            if (n < 1) return;
            switch (d[0]) {
                case link::kCmdCriticalLimit:
                    if (n >= 2) criticalLimit_ = std::min(d[1], link::kMaxTransmitLimit);
                    break;
                case link::kCmdReadyLimit:
                    if (n >= 2) readyLimit_ = std::min(d[1], link::kMaxTransmitLimit);
                    break;
                case link::kCmdReportTec:
                    if (n >= 2) reportTec_ = d[1] != 0;
                    break;
                case link::kCmdReportRec:
                    if (n >= 2) reportRec_ = d[1] != 0;
                    break;
                case link::kCmdBasicCan:
                    regs_[sja1000::kRegClockDivider] &=
                        static_cast<uint8_t>(~sja1000::kClockDividerPeliCanBit);
                    break;
                case link::kCmdPeliCan:
                    regs_[sja1000::kRegClockDivider] |= sja1000::kClockDividerPeliCanBit;
                    break;
                case link::kCmdResetMode:
                    WriteRegisterLocked(sja1000::kRegMode, regs_[sja1000::kRegMode] | sja1000::kModeResetBit);
                    break;
                case link::kCmdOperatingMode:
                    WriteRegisterLocked(sja1000::kRegMode, regs_[sja1000::kRegMode] &
                                                               static_cast<uint8_t>(~sja1000::kModeResetBit));
                    break;
                case link::kCmdBitTiming:  // the firmware sets the timing in any mode
                    if (n >= 3) {
                        // These stores skip WriteRegisterLocked and its reset-mode check.
                        regs_[sja1000::kRegBusTiming0] = d[1];
                        regs_[sja1000::kRegBusTiming1] = d[2];
                        ApplyBusStateLocked();
                    }
                    break;
                default: break;
            }
            UpdateBufferStateLocked();
            return;
        case link::kFirmwareVersion: {
            // The version text is always 12 characters: longer text is cut and shorter text is
            // padded with spaces.
            uint8_t packet[3 + 12] = {link::kSync, link::kFirmwareVersion, 12};
            for (size_t i = 0; i < 12; ++i)
                packet[3 + i] = i < config_.firmware.size() ? config_.firmware[i] : ' ';
            SendLocked(packet, sizeof packet);
            return;
        }
        case link::kFrameTransmit: QueueFrameLocked(d, n); return;
        case link::kTransmitReport:  // a refused frame sent back unchanged by the host
            if (n >= 1 && d[0] == link::kTransmitBufferFull) QueueFrameLocked(d + 1, n - 1u);
            return;
        // The period is read little-endian from a fixed offset in the packet. If the slot is
        // enabled, the generation bump cancels the old schedule and a new one starts one period
        // from now. A reply is sent whenever n >= 1, even for an out-of-range slot.
        case link::kHwSyncWrite:
            if (n >= link::kHwSyncDataLength && d[0] < kHwSyncSlots) {
                HwSync& s = hwSync_[d[0]];
                s.body.assign(d + 1, d + 1 + link::FrameBodyLength(d[1]));
                s.period = static_cast<uint16_t>(p[link::kHwSyncPeriodOffset] |
                                                 (p[link::kHwSyncPeriodOffset + 1] << 8));
                s.loaded = true;
                if (s.enabled) {
                    ++s.generation;
                    if (bus_ && s.period)
                        ScheduleHwSyncLocked(d[0], bus_->Now() + std::chrono::milliseconds(s.period));
                }
            }
            if (n >= 1) ReplyLocked(type, {d[0]});
            return;
        case link::kHwSyncRead:
            if (n >= 1) {
                link::PacketBuffer out;
                const HwSync empty;
                // An out-of-range slot is answered with an empty default slot.
                const HwSync& s = d[0] < kHwSyncSlots ? hwSync_[d[0]] : empty;
                link::BuildRequest(out, type, {});
                out.bytes[2] = link::kHwSyncDataLength;
                out.bytes[3] = d[0];
                std::copy(s.body.begin(), s.body.end(), out.bytes.begin() + 4);
                out.bytes[link::kHwSyncPeriodOffset] = static_cast<uint8_t>(s.period);
                out.bytes[link::kHwSyncPeriodOffset + 1] = static_cast<uint8_t>(s.period >> 8);
                SendLocked(out.bytes.data(), out.WireLength());
            }
            return;
        case link::kHwSyncSend:
            if (n >= 1) {
                if (d[0] < kHwSyncSlots) TransmitHwSyncLocked(d[0]);
                ReplyLocked(type, {d[0]});
            }
            return;
        case link::kHwSyncDisable:
        case link::kHwSyncEnable:
            if (n >= 1) {
                if (d[0] < kHwSyncSlots) {
                    HwSync& s = hwSync_[d[0]];
                    // Both enable and disable bump the generation, which drops any pending
                    // callback. Re-enabling therefore starts a fresh phase at now plus the period.
                    ++s.generation;
                    s.enabled = type == link::kHwSyncEnable;
                    if (s.enabled && bus_ && s.period) {
                        ScheduleHwSyncLocked(d[0], bus_->Now() + std::chrono::milliseconds(s.period));
                    }
                }
                ReplyLocked(type, {d[0]});
            }
            return;
        case link::kHwSyncDisableAll:
            for (auto& s : hwSync_) {
                s.enabled = false;
                ++s.generation;
            }
            ReplyLocked(type, {});
            return;
        case link::kHwSyncSetPeriod:
            if (n >= 2) {
                if (d[0] < kHwSyncSlots) {
                    HwSync& s = hwSync_[d[0]];
                    // Here the period comes from one byte, so it can be at most 255 ms.
                    // HwSyncWrite takes two bytes.
                    s.period = d[1];
                    ++s.generation;
                    if (s.enabled && bus_ && s.period) {
                        ScheduleHwSyncLocked(d[0], bus_->Now() + std::chrono::milliseconds(s.period));
                    }
                }
                ReplyLocked(type, {d[0]});
            }
            return;
        case link::kReadTec: ReplyLocked(type, {tec_}); return;
        case link::kReadRec: ReplyLocked(type, {rec_}); return;
        case link::kReadRst: ReplyLocked(type, {rst_}); return;
        case link::kWriteInstruction:
            if (n >= 4) {
                // Stores two little-endian 16-bit words.
                instruction_ = {static_cast<uint16_t>(d[0] | (d[1] << 8)),
                                static_cast<uint16_t>(d[2] | (d[3] << 8))};
                ReplyLocked(type, {});
            }
            return;
        default:
            // Link-mode requests store 0 to 3 and get no reply. Any other unknown type is dropped
            // silently.
            if (type >= link::kSetLinkMode0 && type <= link::kSetLinkMode3)
                linkMode_ = type - link::kSetLinkMode0;
            return;
    }
}

// ---- controller ------------------------------------------------------------------------

void SimFentraAdapter::WriteRegisterLocked(uint8_t reg, uint8_t value) {
    if (reg >= sja1000::kRegisterCount) return;
    // The mode register keeps only its low five bits.
    if (reg == sja1000::kRegMode) {
        regs_[reg] = value & 0x1F;
    } else if (reg == sja1000::kRegBusTiming0 || reg == sja1000::kRegBusTiming1) {
        if (!(regs_[sja1000::kRegMode] & sja1000::kModeResetBit))
            return;  // bus timing is writable in reset mode only
        regs_[reg] = value;
    } else {
        regs_[reg] = value;
    }
    // Every accepted write re-applies the bus state, so a change to the mode register takes effect
    // on the bus at once.
    ApplyBusStateLocked();
}

void SimFentraAdapter::ApplyBusStateLocked() {
    const uint8_t mode = regs_[sja1000::kRegMode];
    // A bit time of 0 means off the bus. Both reset mode and having no bus give 0.
    const uint32_t bitTime =
        (mode & sja1000::kModeResetBit) || !bus_
            ? 0
            : SjaBitTimeNs(regs_[sja1000::kRegBusTiming0], regs_[sja1000::kRegBusTiming1]);
    if (bitTime && !bitTimeNs_ && bus_) {  // leaving reset mode restarts the time stamp counter
        stampEpoch_ = bus_->Now();
        overflowsSent_ = 0;
    }
    bitTimeNs_ = bitTime;
    if (bus_) bus_->SetMode(node_, bitTime, (mode & sja1000::kModeListenOnlyBit) != 0);
}

// A frame is accepted only if n equals the body length decoded from its first byte, or the full
// image size. The buffer is counted as full when the bus holds transmitBufferFrames frames pending
// for this node. Without a bus, a frame is counted as accepted but goes nowhere.
void SimFentraAdapter::QueueFrameLocked(const uint8_t* body, size_t n) {
    uint8_t frame[sja1000::kFrameImageSize] = {};
    std::copy_n(body, std::min(n, sja1000::kFrameImageSize), frame);
    if (n != link::FrameBodyLength(frame[0]) && n != sja1000::kFrameImageSize) {
        ++stats_.malformedFrames;
        return;
    }
    const size_t fill = bus_ ? bus_->PendingTransmits(node_) : 0;
    if (fill >= config_.transmitBufferFrames) {
        // Kind 0 carries the refused frame behind the kind byte; the host sends it back as is.
        uint8_t report[link::kHeaderSize + 1 + sja1000::kFrameImageSize] = {
            link::kSync, link::kTransmitReport, static_cast<uint8_t>(n + 1), link::kTransmitBufferFull};
        std::copy_n(frame, n, report + 4);
        SendLocked(report, link::kHeaderSize + 1 + n);
        ++stats_.framesRefused;
        return;
    }
    ++stats_.framesAccepted;
    if (!bus_) return;
    bus_->Transmit(node_, link::ToCanMsg(link::DecodeFrameBody(frame)));
    UpdateBufferStateLocked();
}

// Hysteresis: critical is reported when the fill reaches criticalLimit_ (0 disables this), and
// ready when it drains to readyLimit_. With limits 8 and 2, critical comes with the eighth pending
// frame and ready when two remain. Each is reported once per change.
void SimFentraAdapter::UpdateBufferStateLocked() {
    const size_t fill = bus_ ? bus_->PendingTransmits(node_) : 0;
    if (!critical_ && criticalLimit_ && fill >= criticalLimit_) {
        critical_ = true;
        ReplyLocked(link::kTransmitReport, {link::kTransmitBufferState, link::kTransmitCritical});
    } else if (critical_ && fill <= readyLimit_) {
        critical_ = false;
        ReplyLocked(link::kTransmitReport, {link::kTransmitBufferState, link::kTransmitReady});
    }
}

void SimFentraAdapter::ReportCounterLocked(uint8_t type, uint8_t value, bool enabled) {
    if (enabled) ReplyLocked(type, {value});
}

// Every received frame lowers rec_ by one, even when it is not forwarded. Frames reach the host
// only when the adapter is operating and in running link mode.
void SimFentraAdapter::OnFrame(const CANMsg& frame, SimTime at) {
    {
        std::lock_guard lock(mutex_);
        if (rec_) {
            --rec_;
            ReportCounterLocked(link::kReadRec, rec_, reportRec_);
        }
        if (!bitTimeNs_ || linkMode_ != nuvaro::usblink::kLinkModeRunning) return;
        // A time before the epoch counts as 0 ms.
        const uint64_t ms = static_cast<uint64_t>(std::max<SimTime>(at - stampEpoch_, 0ns) / 1ms);
        const uint64_t overflows = ms / link::kStampTicksPerOverflow;
        // All missed overflow packets go out before the frame. A frame 2.5 overflow periods after
        // the epoch brings the total to two, and its stamp is half a period.
        for (; overflowsSent_ < overflows; ++overflowsSent_) ReplyLocked(link::kStampOverflow, {});
        link::PacketBuffer p;
        const size_t length = link::BuildFramePacket(
            p, config_.stampFrames ? link::kFrameStamped : link::kFrameUnstamped, link::ToLinkFrame(frame),
            static_cast<uint16_t>(ms % link::kStampTicksPerOverflow));
        SendLocked(p.bytes.data(), length);
        ++stats_.framesToHost;
    }
    Notify();
}

// An acknowledged frame lowers tec_ by one, and a missed ack adds 8. A report is sent only if tec_
// changed. The buffer state is re-checked because a pending frame has left.
void SimFentraAdapter::OnTransmitted(const CANMsg&, bool acknowledged, SimTime) {
    {
        std::lock_guard lock(mutex_);
        const uint8_t before = tec_;
        if (acknowledged) {
            if (tec_) --tec_;
        } else if (tec_ < kErrorPassiveLimit) {
            tec_ = static_cast<uint8_t>(tec_ + kAckErrorPenalty);
        }
        if (tec_ != before) ReportCounterLocked(link::kReadTec, tec_, reportTec_);
        UpdateBufferStateLocked();
    }
    Notify();
}

void SimFentraAdapter::OnBusError(SimTime) {
    {
        std::lock_guard lock(mutex_);
        // rec_ saturates at 255 and sends no further reports.
        if (rec_ == 255) return;
        ++rec_;
        ReportCounterLocked(link::kReadRec, rec_, reportRec_);
        if (rec_ == kErrorWarningLimit) {
            ReplyLocked(link::kTransmitReport, {link::kTransmitErrorStatus, 0, kCaptureRxStuffError, rec_,
                                                tec_, kStatusErrorAndIdle});
        }
    }
    Notify();
}

// ---- HWSync ----------------------------------------------------------------------------

void SimFentraAdapter::TransmitHwSyncLocked(size_t slot) {
    const HwSync& s = hwSync_[slot];
    // Nothing is sent when the slot is unloaded, the adapter is detached, or it is in reset mode.
    if (!s.loaded || !bus_ || !bitTimeNs_) return;
    if (bus_->PendingTransmits(node_) >= config_.transmitBufferFrames) return;  // skip this period
    uint8_t frame[sja1000::kFrameImageSize] = {};
    std::copy(s.body.begin(), s.body.end(), frame);
    bus_->Transmit(node_, link::ToCanMsg(link::DecodeFrameBody(frame)));
}

// Every caller checks bus_ first. The callback captures the generation and quits if the slot was
// disabled, changed or detached in the meantime. The next run is planned from the scheduled time,
// not the actual one, so the period does not drift.
void SimFentraAdapter::ScheduleHwSyncLocked(size_t slot, SimTime at) {
    const uint64_t generation = hwSync_[slot].generation;
    bus_->ScheduleAt(node_, at, [this, slot, generation, at] {
        {
            std::lock_guard lock(mutex_);
            HwSync& s = hwSync_[slot];
            if (!s.enabled || s.generation != generation || !bus_) return;
            TransmitHwSyncLocked(slot);
            if (s.period) ScheduleHwSyncLocked(slot, at + std::chrono::milliseconds(s.period));
            UpdateBufferStateLocked();
        }
        Notify();
    });
}

// ---- faults and observation ------------------------------------------------------------

void SimFentraAdapter::InjectToHost(std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        SendLocked(bytes.data(), bytes.size());
    }
    Notify();
}

void SimFentraAdapter::InjectBusOff(uint8_t alc, uint8_t ecc, uint8_t rec, uint8_t tec, uint8_t sr) {
    {
        std::lock_guard lock(mutex_);
        ReplyLocked(link::kBusOff, {0, alc, ecc, rec, tec, sr});
    }
    Notify();
}

void SimFentraAdapter::InjectErrorStatus(uint8_t alc, uint8_t ecc, uint8_t rec, uint8_t tec, uint8_t sr) {
    {
        std::lock_guard lock(mutex_);
        ReplyLocked(link::kTransmitReport, {link::kTransmitErrorStatus, alc, ecc, rec, tec, sr});
    }
    Notify();
}

void SimFentraAdapter::InjectAdapterReport(uint8_t value1, uint8_t value2) {
    {
        std::lock_guard lock(mutex_);
        ReplyLocked(link::kAdapterCommand, {link::kReportTwoValues, value1, value2});
    }
    Notify();
}

void SimFentraAdapter::InjectAdapterReportWord(uint16_t value) {
    {
        std::lock_guard lock(mutex_);
        ReplyLocked(link::kAdapterCommand,
                    {link::kReportWordValue, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
    }
    Notify();
}

// Sets the counters without sending any report.
void SimFentraAdapter::SetErrorCounters(uint8_t tec, uint8_t rec) {
    std::lock_guard lock(mutex_);
    tec_ = tec;
    rec_ = rec;
}

namespace {

// Length of the bytes up to the end of the n-th frame packet (all of them if there are fewer), and
// the frame packets in them. The host writes whole packets.
std::pair<size_t, size_t> FramePacketsPrefix(const std::vector<uint8_t>& bytes, size_t n) {
    size_t pos = 0, frames = 0;
    // Steps through packets by their header lengths without searching for sync bytes. Only
    // transmit and transmit-report packets count. Example: a loopback packet then two frame
    // packets, with n=1, gives the loopback plus the first frame packet. The min handles a last
    // packet that is incomplete.
    while (pos + link::kHeaderSize <= bytes.size() && frames < n) {
        const uint8_t type = bytes[pos + 1];
        pos += link::kHeaderSize + bytes[pos + 2];
        if (type == link::kFrameTransmit || type == link::kTransmitReport) ++frames;
    }
    return {std::min(pos, bytes.size()), frames};
}

}  // namespace

void SimFentraAdapter::HoldHostBytes(bool hold) {
    {
        std::lock_guard lock(mutex_);
        holdFromHost_ = hold;
        if (hold) return;
        // A moved-from vector is valid but unspecified, hence the clear.
        const std::vector<uint8_t> held = std::move(heldFromHost_);
        heldFromHost_.clear();
        TakeHostBytesLocked(held);
    }
    Notify();
}

void SimFentraAdapter::ReleaseHostFrames(size_t framePackets) {
    {
        std::lock_guard lock(mutex_);
        // Only the prefix up to the requested frame packets is parsed. The rest stays held, and
        // holding stays on.
        const size_t length = FramePacketsPrefix(heldFromHost_, framePackets).first;
        const std::vector<uint8_t> taken(heldFromHost_.begin(),
                                         heldFromHost_.begin() + static_cast<long>(length));
        heldFromHost_.erase(heldFromHost_.begin(), heldFromHost_.begin() + static_cast<long>(length));
        TakeHostBytesLocked(taken);
    }
    Notify();
}

size_t SimFentraAdapter::HeldFramePackets() const {
    std::lock_guard lock(mutex_);
    // SIZE_MAX makes every held frame packet count.
    return FramePacketsPrefix(heldFromHost_, SIZE_MAX).second;
}

void SimFentraAdapter::SetRst(uint8_t rst) {
    std::lock_guard lock(mutex_);
    rst_ = rst;
}

SimFentraAdapter::Stats SimFentraAdapter::GetStats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

uint8_t SimFentraAdapter::Register(uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return reg < sja1000::kRegisterCount ? regs_[reg] : 0;
}

uint8_t SimFentraAdapter::LinkMode() const {
    std::lock_guard lock(mutex_);
    return linkMode_;
}

uint32_t SimFentraAdapter::BitTimeNs() const {
    std::lock_guard lock(mutex_);
    return bitTimeNs_;
}

uint8_t SimFentraAdapter::CriticalLimit() const {
    std::lock_guard lock(mutex_);
    return criticalLimit_;
}

uint8_t SimFentraAdapter::ReadyLimit() const {
    std::lock_guard lock(mutex_);
    return readyLimit_;
}

size_t SimFentraAdapter::TransmitBufferFill() const {
    std::lock_guard lock(mutex_);
    // The fill is the bus's count of frames pending for this node, or 0 when detached.
    return bus_ ? bus_->PendingTransmits(node_) : 0;
}

std::pair<uint16_t, uint16_t> SimFentraAdapter::LastInstruction() const {
    std::lock_guard lock(mutex_);
    return instruction_;
}

}  // namespace nuvarosim
