// FENTRA through the dispatch layer: a simulated adapter behind the D2XX simulator backend and a
// plain partner node on one virtual bus.
#include <thread>

#include "FamilyRig.h"
#include "nuvarolink/DispatchLayer.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"

namespace backtoback {
namespace {

class FentraRig : public FamilyRig {
public:
    // Members are built in declaration order. The bus exists before the adapter is attached and
    // before the partner joins at the rig's rate, and backend_ is built before installed_ receives
    // it.
    explicit FentraRig(const RigOptions& options)
        : options_(options),
          adapter_(std::make_shared<nuvarosim::SimFentraAdapter>(Config(options))),
          backend_(std::make_shared<nuvarosim::SimD2xxBackend>()),
          installed_(backend_),
          partner_(bus_, static_cast<uint32_t>(options.kbit)) {
        adapter_->AttachTo(bus_);
        backend_->Plug(adapter_);
        // The adapter record is prepared and selected before any open, so FENTRA calls through the
        // dispatch layer act on this simulated adapter.
        record_ = FENTRA_PrepareAdapterEx(1, "B2B00001");
        FENTRA_SelectActualAdapter(record_);
    }
    // Selects the record again, since a test may have changed the selection, and closes it. The
    // selection is then cleared before the record is destroyed, so no selected pointer to it
    // remains.
    ~FentraRig() override {
        FENTRA_SelectActualAdapter(record_);
        FENTRA_Close();
        FENTRA_SelectActualAdapter(nullptr);
        FENTRA_DestroyAdapter(record_);
        adapter_->DetachFromBus();
    }
    Capabilities Caps() const override {
        Capabilities c;
        c.registerMessage = RegisterMessage::kFrameOnBus;
        return c;
    }
    bool Open() override {
        NUVARO_Prepare();
        // Because of the short-circuit, a failed dispatch open returns false without waiting.
        return NUVARO_Open(FENTRA_HIGH_SPEED_REV_0, options_.kbit, &CaptureLog) && WaitUntilReady();
    }
    // The adapter forwards frames once its last set-up request is through.
    bool WaitUntilReady() override {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end) {
            // Polls every millisecond, up to kPatience, for link mode 2 with a nonzero bit time.
            if (adapter_->LinkMode() == 2 && adapter_->BitTimeNs() != 0) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    void Close() override { NUVARO_Close(); }
    void PartnerSend(const CANMsg& frame) override { partner_.Send(frame); }
    std::vector<CANMsg> PartnerWaitFor(size_t n) override { return partner_.WaitFor(n); }
    nuvarosim::VirtualCanBus* Bus() override { return &bus_; }

private:
    static nuvarosim::SimFentraConfig Config(const RigOptions& options) {
        nuvarosim::SimFentraConfig c;
        c.serial = "B2B00001";
        c.transmitBufferFrames = options.fentraTransmitBufferFrames;
        c.usbLatency = options.usbLatency;
        return c;
    }

    const RigOptions options_;
    nuvarosim::VirtualCanBus bus_;
    std::shared_ptr<nuvarosim::SimFentraAdapter> adapter_;
    std::shared_ptr<nuvarosim::SimD2xxBackend> backend_;
    nuvarosim::ScopedD2xxBackend installed_;
    BusPartner partner_;
    FentraAdapter* record_ = nullptr;
};

// Registered as a bus family that does not loop back. The factory passes the options through, so
// the rate, buffer size and USB latency apply.
const RegisterRig kFentra("FENTRA", true, [](const RigOptions& o) { return std::make_unique<FentraRig>(o); });

}  // namespace
}  // namespace backtoback
