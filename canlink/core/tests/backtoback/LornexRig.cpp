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

constexpr auto kPartnerGap = 5ms;

class LornexRig : public FamilyRig {
public:
    LornexRig() : installed_(port_), partner_(bus_, kFentraRigKbit) {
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
        return NUVARO_Open(LORNEX_HIGH_SPEED_REV_0, kFentraRigKbit, nullptr) && WaitUntilReady();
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
    // the partner leaves room between frames as a real bus load would.
    void PartnerSend(const CANMsg& frame) override {
        std::this_thread::sleep_for(kPartnerGap);
        partner_.Send(frame);
    }
    std::vector<CANMsg> PartnerWaitFor(size_t n) override { return partner_.WaitFor(n); }

private:
    nuvarosim::VirtualCanBus bus_;
    std::shared_ptr<nuvarosim::SimMcp251x> chip_ = std::make_shared<nuvarosim::SimMcp251x>();
    std::shared_ptr<nuvarosim::SimPortIoBackend> port_ = std::make_shared<nuvarosim::SimPortIoBackend>();
    nuvarosim::ScopedPortIoBackend installed_;
    BusPartner partner_;
};

const RegisterRig kLornex("LORNEX", [] { return std::make_unique<LornexRig>(); });

}  // namespace
}  // namespace backtoback
