// GALDIR through the dispatch layer: the simulated Ethernet adapter on 127.0.0.1 in front of a
// virtual bus, and a plain partner node on that bus.
#include "FamilyRig.h"
#include "nuvarolink/DispatchLayer.h"
#include "nuvarolink/Galdir.h"
#include "nuvarosim/SimGaldirAdapter.h"

namespace backtoback {
namespace {

class GaldirRig : public FamilyRig {
public:
    explicit GaldirRig(const RigOptions& options)
        : options_(options), adapter_(bus_), partner_(bus_, static_cast<uint32_t>(options.kbit)) {
        adapter_.SetLinkLatency(options.tcpLatency);
        record_ = GALDIR_PrepareAdapter(nuvarosim::SimGaldirAdapter::kAddress.data(), adapter_.Port());
        GALDIR_SelectActualAdapter(record_);
    }
    ~GaldirRig() override {
        GALDIR_SelectActualAdapter(record_);
        GALDIR_Close();
        GALDIR_SelectActualAdapter(nullptr);
        GALDIR_DestroyAdapter(record_);
    }
    Capabilities Caps() const override {
        Capabilities c;
        c.callsSendCallback = false;  // the Ethernet driver hands frames to no send callback
        return c;
    }
    bool Open() override {
        NUVARO_Prepare();
        return NUVARO_Open(GALDIR_INTERFACE, options_.kbit, &CaptureLog) && WaitUntilReady();
    }
    // Connected, and the adapter has taken the bit rate and joined the bus.
    bool WaitUntilReady() override {
        return adapter_.WaitUntil(
            [](const nuvarosim::SimGaldirAdapter::Stats& s) {
                return s.bitRateIndex >= 0 && s.setupSteps >= 2;
            },
            kPatience);
    }
    // The dispatch layer's close leaves GALDIR open: the program closes it.
    void Close() override {
        NUVARO_Close();
        GALDIR_Close();
    }
    uint32_t TcpPort() const override { return adapter_.Port(); }
    void PartnerSend(const CANMsg& frame) override { partner_.Send(frame); }
    std::vector<CANMsg> PartnerWaitFor(size_t n) override { return partner_.WaitFor(n); }
    nuvarosim::VirtualCanBus* Bus() override { return &bus_; }

private:
    const RigOptions options_;
    nuvarosim::VirtualCanBus bus_;
    nuvarosim::SimGaldirAdapter adapter_;
    BusPartner partner_;
    GaldirAdapter* record_ = nullptr;
};

const RegisterRig kGaldir("GALDIR", true, [](const RigOptions& o) { return std::make_unique<GaldirRig>(o); });

}  // namespace
}  // namespace backtoback
