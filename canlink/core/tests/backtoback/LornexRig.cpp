// LORNEX through the dispatch layer: the simulated controller behind the port layer's simulator
// backend at the first parallel port, and a plain partner node on one virtual bus.
#include <thread>

#include "FamilyRig.h"
#include "nuvarolink/DispatchLayer.h"
#include "nuvarolink/Lornex.h"
#include "nuvarosim/SimMcp251x.h"
#include "nuvarosim/SimPortIoBackend.h"

namespace backtoback {
namespace {

constexpr uint8_t kRegCanIntf = 0x2C;
constexpr uint8_t kReceiveFlags = 0x03;  // RX0IF | RX1IF

class LornexRig : public FamilyRig {
public:
    explicit LornexRig(const RigOptions& options)
        : options_(options), installed_(port_), partner_(bus_, static_cast<uint32_t>(options.kbit)) {
        chip_->AttachTo(bus_);
        port_->Connect(chip_);
    }
    ~LornexRig() override {
        LORNEX_Close();
        LORNEX_ClearBuffers();  // the queues outlive the adapter
        chip_->DetachFromBus();
    }
    Capabilities Caps() const override { return {}; }
    bool Open() override {
        NUVARO_Prepare();
        return NUVARO_Open(LORNEX_HIGH_SPEED_REV_0, options_.kbit, &CaptureLog) && WaitUntilReady();
    }
    bool WaitUntilReady() override {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (chip_->BitTimeNs() == 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    void Close() override { NUVARO_Close(); }
    // The controller holds two received frames and the driver empties it once a millisecond, so
    // the partner sends the next frame only once the driver has taken this one, as a light bus
    // load would leave room. A fixed gap is not enough: the simulated bus catches up after a
    // stall of the loaded machine and then delivers the frames of the gap at once.
    void PartnerSend(const CANMsg& frame) override {
        const uint64_t before = chip_->GetStats().framesReceived;
        partner_.Send(frame);
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end &&
               (chip_->GetStats().framesReceived == before ||
                (chip_->Register(kRegCanIntf) & kReceiveFlags) != 0))
            std::this_thread::sleep_for(1ms);
    }
    // Back to back on the bus: the controller's two buffers roll over as they would on a busy bus.
    void PartnerBurst(const std::vector<CANMsg>& frames) override {
        for (const auto& f : frames) partner_.Send(f);
    }
    std::vector<CANMsg> PartnerWaitFor(size_t n) override { return partner_.WaitFor(n); }
    nuvarosim::VirtualCanBus* Bus() override { return &bus_; }

private:
    const RigOptions options_;
    nuvarosim::VirtualCanBus bus_;
    std::shared_ptr<nuvarosim::SimMcp251x> chip_ = std::make_shared<nuvarosim::SimMcp251x>();
    std::shared_ptr<nuvarosim::SimPortIoBackend> port_ = std::make_shared<nuvarosim::SimPortIoBackend>();
    nuvarosim::ScopedPortIoBackend installed_;
    BusPartner partner_;
};

const RegisterRig kLornex("LORNEX", true, [](const RigOptions& o) { return std::make_unique<LornexRig>(o); });

}  // namespace
}  // namespace backtoback
