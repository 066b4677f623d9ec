// The back-to-back and integrity suites' FENTRA rig with the real layers below the driver: the
// simulated adapter sits on the libusb stand-in's bus and the driver reaches it through the
// libftdi1 backend and Debian's libftdi1. Registered under the family's own name, so the suites
// treat it as FENTRA; the test program that links it has no other rig.
#include <thread>

#include "FamilyRig.h"
#include "StandinUsbBus.h"
#include "nuvarolink/DispatchLayer.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"

namespace standin_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSerial = "B2BFTDI1";

class FentraLibFtdiRig : public backtoback::FamilyRig {
public:
    explicit FentraLibFtdiRig(const backtoback::RigOptions& options)
        : options_(options),
          adapter_(std::make_shared<nuvarosim::SimFentraAdapter>(Config(options))),
          partner_(bus_, static_cast<uint32_t>(options.kbit)) {
        adapter_->AttachTo(bus_);
        usb_.Plug(adapter_);
        record_ = FENTRA_PrepareAdapterEx(1, kSerial);
        FENTRA_SelectActualAdapter(record_);
    }
    ~FentraLibFtdiRig() override {
        FENTRA_SelectActualAdapter(record_);
        FENTRA_Close();
        FENTRA_SelectActualAdapter(nullptr);
        FENTRA_DestroyAdapter(record_);
        usb_.Unplug(*adapter_);
        adapter_->DetachFromBus();
    }
    backtoback::Capabilities Caps() const override {
        backtoback::Capabilities c;
        c.registerMessage = backtoback::RegisterMessage::kFrameOnBus;
        return c;
    }
    bool Open() override {
        NUVARO_Prepare();
        return NUVARO_Open(FENTRA_HIGH_SPEED_REV_0, options_.kbit, &backtoback::CaptureLog) &&
               WaitUntilReady();
    }
    bool WaitUntilReady() override {
        const auto end = std::chrono::steady_clock::now() + backtoback::kPatience;
        while (std::chrono::steady_clock::now() < end) {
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
    static nuvarosim::SimFentraConfig Config(const backtoback::RigOptions& options) {
        nuvarosim::SimFentraConfig c;
        c.serial = kSerial;
        c.transmitBufferFrames = options.fentraTransmitBufferFrames;
        c.usbLatency = options.usbLatency;
        return c;
    }

    const backtoback::RigOptions options_;
    nuvarosim::ScopedD2xxBackend system_{nullptr};  // the libftdi1 backend
    nuvarosim::VirtualCanBus bus_;
    std::shared_ptr<nuvarosim::SimFentraAdapter> adapter_;
    StandinUsbBus usb_;
    backtoback::BusPartner partner_;
    FentraAdapter* record_ = nullptr;
};

const backtoback::RegisterRig kRig("FENTRA", true, [](const backtoback::RigOptions& o) {
    return std::make_unique<FentraLibFtdiRig>(o);
});

}  // namespace
}  // namespace standin_test
