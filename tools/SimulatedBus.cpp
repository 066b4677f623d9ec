// The simulated bus of the tools: the family's simulated adapter, and a traffic node that plays
// frames to it and records what it sends.
#include "SimulatedBus.h"

#include <deque>
#include <thread>

#include "CanLogLine.h"
#include "core/CanIdentifier.h"
#include "nuvarolink/Mosket.h"
#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/SimGaldirAdapter.h"
#include "nuvarosim/SimMcp251x.h"
#include "nuvarosim/SimPortIoBackend.h"

namespace nuvaro::tools {
namespace {

using namespace std::chrono_literals;

// Used when the options name no serial.
constexpr const char* kSimulatedFentraSerial = "NUVSIM01";
// One frame of the endless cycle per period.
constexpr auto kEndlessPeriod = 10ms;

// A node that records what it hears; the traffic it plays is scheduled on the bus.
class TrafficNode : public nuvarosim::CanBusNode {
public:
    // Stamps each frame with wall-clock time and wakes Heard. All frames are kept, in arrival
    // order.
    void OnFrame(const CANMsg& frame, nuvarosim::SimTime) override {
        std::lock_guard lock(mutex);
        heard.push_back({std::chrono::system_clock::now(), frame});
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HeardFrame> heard;
};

// MOSKET's program functions, bridged to a node of the bus. The function slots carry no context,
// so the one bridge of the process is reached through a pointer.
class MosketBridge : public nuvarosim::CanBusNode {
public:
    MosketBridge(nuvarosim::VirtualCanBus& bus, uint32_t bitTimeNs) : bus_(bus) {
        id_ = bus_.Attach(*this, bitTimeNs);
        // The static slot functions below all go through active_, so they can be called only while
        // a bridge exists.
        active_ = this;
        // The error, REC and TEC slots are left empty.
        MOSKET_SetErrorFnc(nullptr);
        MOSKET_SetInitFnc(&Init);
        MOSKET_SetCloseFnc(&Close);
        MOSKET_SetSendFnc(&Send);
        MOSKET_SetReceiveFnc(&Receive);
        MOSKET_SetRxLengthFnc(&RxLength);
        MOSKET_SetTxLengthFnc(&TxLength);
        MOSKET_SetWaitForMessageFnc(&Wait);
        MOSKET_SetRECFnc(nullptr);
        MOSKET_SetTECFnc(nullptr);
    }
    ~MosketBridge() override {
        MOSKET_SetInitFnc(nullptr);
        MOSKET_SetSendFnc(nullptr);
        MOSKET_SetReceiveFnc(nullptr);
        MOSKET_SetRxLengthFnc(nullptr);
        MOSKET_SetTxLengthFnc(nullptr);
        MOSKET_SetWaitForMessageFnc(nullptr);
        MOSKET_SetCloseFnc(nullptr);
        bus_.Detach(id_);
        active_ = nullptr;
    }
    void OnFrame(const CANMsg& frame, nuvarosim::SimTime) override {
        std::lock_guard lock(mutex_);
        received_.push_back(frame);
        arrived_.notify_all();
    }

private:
    // The bit-rate argument is not used; the bridge's timing was fixed when it attached to the
    // bus.
    static uint8_t Init(uint32_t) { return active_ != nullptr ? 1 : 0; }
    static void Close() {}
    static void Send(CANMsg msg) { active_->bus_.Transmit(active_->id_, msg); }
    // Hands out frames oldest first. Returns 0 with nothing waiting or with a null msg, and 1
    // after taking one frame off the queue.
    static uint8_t Receive(CANMsg* msg) {
        std::lock_guard lock(active_->mutex_);
        if (active_->received_.empty() || msg == nullptr) return 0;
        *msg = active_->received_.front();
        active_->received_.pop_front();
        return 1;
    }
    static uint32_t RxLength() {
        std::lock_guard lock(active_->mutex_);
        return static_cast<uint32_t>(active_->received_.size());
    }
    static uint32_t TxLength() { return static_cast<uint32_t>(active_->bus_.PendingTransmits(active_->id_)); }
    // Returns at the first waiting frame or after timeoutMs, whichever comes first. It reports
    // neither, so callers look with RxLength or Receive.
    static void Wait(uint32_t timeoutMs) {
        std::unique_lock lock(active_->mutex_);
        active_->arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [] { return !active_->received_.empty(); });
    }

    static inline MosketBridge* active_ = nullptr;
    nuvarosim::VirtualCanBus& bus_;
    nuvarosim::VirtualCanBus::NodeId id_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<CANMsg> received_;
};

CANMsg EndlessFrame(uint64_t index) {
    CANMsg m{};
    // The low 8 bits of index, so index 256 gives counter 0 again.
    const auto counter = static_cast<uint8_t>(index);
    // Cycles through four frame shapes. Index 5 gives case 1, an extended frame with data 5, 6,
    // ..., 12.
    switch (index % 4) {
        case 0:  // standard, four bytes
            m.Id11 = 0x123;
            m.DLC = 4;
            m.Data[0] = 0xDE, m.Data[1] = 0xAD, m.Data[2] = 0xBE, m.Data[3] = counter;
            break;
        case 1:  // extended, eight bytes
            m.Extended = 1;
            m.Id11 = static_cast<uint16_t>(nuvarolink::Id11Of(0x1CFFEEu));
            m.Id18 = nuvarolink::Id18Of(0x1CFFEEu);
            m.DLC = 8;
            for (uint8_t i = 0; i < 8; ++i) m.Data[i] = static_cast<uint8_t>(counter + i);
            break;
        case 2:  // standard remote
            m.Id11 = 0x7FF;
            m.RTR = 1;
            m.DLC = 2;
            break;
        default:  // extended, no data
            m.Extended = 1;
            m.Id11 = static_cast<uint16_t>(nuvarolink::Id11Of(0x1ABCDEF0u));
            m.Id18 = nuvarolink::Id18Of(0x1ABCDEF0u);
            break;
    }
    // An extended identifier is joined from its Id11 and Id18 parts. A standard one is just Id11.
    m.Id29 = m.Extended ? nuvarolink::JoinId29(m.Id11, m.Id18) : m.Id11;
    return m;
}

}  // namespace

struct SimulatedBus::Parts {
    explicit Parts(int32_t kbit) : bitTimeNs(nuvarosim::BitTimeNs(static_cast<uint32_t>(kbit))) {
        // The traffic node joins the bus in the constructor, before any adapter is plugged.
        trafficId = bus.Attach(traffic, bitTimeNs);
    }
    ~Parts() {
        // Tears down in this order: traffic node, MOSKET bridge, FENTRA, LORNEX, then GALDIR. The
        // bus is declared before these members, so it is destroyed after all of them.
        bus.Detach(trafficId);
        mosket.reset();
        if (fentra) fentra->DetachFromBus();
        if (lornex) lornex->DetachFromBus();
        galdir.reset();
    }
    const uint32_t bitTimeNs;
    nuvarosim::VirtualCanBus bus;
    TrafficNode traffic;
    nuvarosim::VirtualCanBus::NodeId trafficId = 0;
    std::shared_ptr<nuvarosim::SimFentraAdapter> fentra;
    std::shared_ptr<nuvarosim::SimD2xxBackend> d2xx;
    std::unique_ptr<nuvarosim::ScopedD2xxBackend> d2xxInstalled;
    std::unique_ptr<MosketBridge> mosket;
    std::shared_ptr<nuvarosim::SimMcp251x> lornex;
    std::shared_ptr<nuvarosim::SimPortIoBackend> port;
    std::unique_ptr<nuvarosim::ScopedPortIoBackend> portInstalled;
    std::unique_ptr<nuvarosim::SimGaldirAdapter> galdir;
};

SimulatedBus::SimulatedBus(int32_t kbit) : parts_(std::make_unique<Parts>(kbit)) {}

SimulatedBus::~SimulatedBus() = default;

bool SimulatedBus::PlugAdapter(AdapterOptions& options, std::string& error) {
    Parts& p = *parts_;
    switch (options.family) {
        case Family::kFentra: {
            nuvarosim::SimFentraConfig config;
            // The same serial is written back into options below when no device was chosen, so the
            // open looks for this adapter.
            config.serial = options.serial.value_or(kSimulatedFentraSerial);
            p.fentra = std::make_shared<nuvarosim::SimFentraAdapter>(config);
            p.fentra->AttachTo(p.bus);
            p.d2xx = std::make_shared<nuvarosim::SimD2xxBackend>();
            // The scoped object installs the simulated D2XX backend for as long as Parts holds it.
            // The adapter is plugged after installation.
            p.d2xxInstalled = std::make_unique<nuvarosim::ScopedD2xxBackend>(p.d2xx);
            p.d2xx->Plug(p.fentra);
            if (!options.device) options.serial = config.serial;
            return true;
        }
        // A bridge is created here without a separate wait, because the readiness check treats a
        // bus with no FENTRA, LORNEX or GALDIR as ready at once.
        case Family::kMosket: p.mosket = std::make_unique<MosketBridge>(p.bus, p.bitTimeNs); return true;
        case Family::kLornex:  // the controller on the simulated first parallel port
            p.lornex = std::make_shared<nuvarosim::SimMcp251x>();
            p.lornex->AttachTo(p.bus);
            p.port = std::make_shared<nuvarosim::SimPortIoBackend>();
            p.port->Connect(p.lornex);
            // The port backend gets its controller before the scoped object installs it.
            p.portInstalled = std::make_unique<nuvarosim::ScopedPortIoBackend>(p.port);
            return true;
        case Family::kGaldir:  // a TCP server on 127.0.0.1 in front of the bus
            p.galdir = std::make_unique<nuvarosim::SimGaldirAdapter>(p.bus);
            options.address = nuvarosim::SimGaldirAdapter::kAddress;
            // Points the options at the simulated server's address and port, so the later open
            // connects there.
            options.port = p.galdir->Port();
            return true;
        // BRIVEL falls out of the switch to the error below.
        case Family::kBrivel: break;
    }
    error = "--simulate: BRIVEL loops back inside the program and has no bus to simulate";
    return false;
}

bool SimulatedBus::WaitUntilAdapterReady(std::chrono::milliseconds limit) {
    const Parts& p = *parts_;
    const auto ready = [&p] {
        // Checked in order FENTRA, LORNEX, GALDIR; the first one present decides.
        if (p.fentra) return p.fentra->LinkMode() == 2 && p.fentra->BitTimeNs() != 0;
        if (p.lornex) return p.lornex->BitTimeNs() != 0;
        if (p.galdir) {  // connected, and the adapter took the bit rate and joined the bus
            const auto s = p.galdir->GetStats();
            // Needs a bit rate chosen (index 0 or above) and at least two setup steps.
            return s.bitRateIndex >= 0 && s.setupSteps >= 2;
        }
        return true;
    };
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls every 1 ms. An adapter that is ready when first checked passes at once, even with a
    // zero limit.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool SimulatedBus::PlaysBusOff(Family family) {
    return family == Family::kFentra || family == Family::kLornex;
}

void SimulatedBus::PlayTraffic(const std::vector<TimedFrame>& frames) {
    Parts& p = *parts_;
    // All offsets count from this single start, so the frames keep their spacing relative to one
    // another.
    const nuvarosim::SimTime start = p.bus.Now();
    for (const auto& f : frames) {
        // Copied into each callback; the callbacks hold p by reference, so they must run while
        // Parts exists.
        const CANMsg frame = f.frame;
        if (!f.busOff) {
            p.bus.ScheduleAt(p.trafficId, start + f.offset,
                             [&p, frame] { p.bus.Transmit(p.trafficId, frame); });
            continue;
        }
        p.bus.ScheduleAt(p.trafficId, start + f.offset, [&p, frame] {
            if (p.lornex) p.lornex->InjectBusOff();
            if (p.fentra)
                p.fentra->InjectBusOff(0, 0, frame.Data[kErrorRecByte], frame.Data[kErrorTecByte], 0);
        });
    }
}

void SimulatedBus::PlayEndlessTraffic() { ScheduleEndless(0); }

void SimulatedBus::ScheduleEndless(uint64_t index) {
    Parts& p = *parts_;
    // Each frame schedules the next one 10 ms later, so index grows by 1 per frame and the shapes
    // repeat every four frames.
    p.bus.ScheduleAt(p.trafficId, p.bus.Now() + kEndlessPeriod, [this, &p, index] {
        p.bus.Transmit(p.trafficId, EndlessFrame(index));
        ScheduleEndless(index + 1);
    });
}

std::vector<HeardFrame> SimulatedBus::Heard(std::size_t n, std::chrono::milliseconds limit) {
    TrafficNode& t = parts_->traffic;
    std::unique_lock lock(t.mutex);
    // Returns everything heard so far. That can be fewer than n when the limit passes, or more
    // than n.
    t.changed.wait_for(lock, limit, [&] { return t.heard.size() >= n; });
    return t.heard;
}

}  // namespace nuvaro::tools
