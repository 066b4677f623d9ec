// Simulated FTDI devices on the libusb stand-in's bus, announced through the libudev stand-in as
// a system would: plugging one makes it enumerate and sends "add", unplugging takes it off the
// bus and sends "remove".
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>

#include "nuvarosim/SimFtdiDevice.h"
#include "udev/UdevStandin.h"
#include "usb/UsbStandin.h"

namespace standin_test {

inline constexpr unsigned kFtdiVendor = 0x0403;
inline constexpr unsigned kFt232rProduct = 0x6001;

// A simulated FTDI device behind the stand-in chip's bulk endpoints.
class SimOnUsb final : public usb_standin::Device {
public:
    explicit SimOnUsb(std::shared_ptr<nuvarosim::SimFtdiDevice> device) : device_(std::move(device)) {}
    void FromHost(const uint8_t* bytes, size_t count) override { device_->HostWrite({bytes, count}); }
    size_t ToHost(uint8_t* out, size_t max) override { return device_->HostRead(out, max); }
    void PurgeToHost() override { device_->PurgeToHost(); }
    void PurgeFromHost() override { device_->PurgeFromHost(); }

private:
    std::shared_ptr<nuvarosim::SimFtdiDevice> device_;
};

class StandinUsbBus {
public:
    StandinUsbBus() = default;
    ~StandinUsbBus() {
        while (!plugged_.empty()) Unplug(*plugged_.begin()->second.device);
    }
    StandinUsbBus(const StandinUsbBus&) = delete;
    StandinUsbBus& operator=(const StandinUsbBus&) = delete;

    // Returns the device's id on the stand-in bus.
    int Plug(const std::shared_ptr<nuvarosim::SimFtdiDevice>& device) {
        device->PowerUp();
        usb_standin::Identity identity;
        identity.serial = device->Serial();
        identity.description = device->Description();
        const int id = usb_standin::Plug(identity, std::make_shared<SimOnUsb>(device));
        device->SetHostNotify([id] { usb_standin::Wake(id); });
        plugged_[device.get()] = {id, device};
        usb_standin::Wake(id);
        udev_standin::Announce(
            udev_standin::UsbDeviceEvent("add", kFtdiVendor, kFt232rProduct, device->Serial()));
        return id;
    }

    void Unplug(nuvarosim::SimFtdiDevice& device) {
        const auto it = plugged_.find(&device);
        if (it == plugged_.end()) return;
        const std::shared_ptr<nuvarosim::SimFtdiDevice> keep =
            it->second.device;  // may hold the last reference
        keep->SetHostNotify({});
        usb_standin::Unplug(it->second.id);
        plugged_.erase(it);
        udev_standin::Announce(
            udev_standin::UsbDeviceEvent("remove", kFtdiVendor, kFt232rProduct, keep->Serial()));
    }

    int Id(const nuvarosim::SimFtdiDevice& device) const {
        const auto it = plugged_.find(&device);
        return it == plugged_.end() ? 0 : it->second.id;
    }

private:
    struct Plugged {
        int id = 0;
        std::shared_ptr<nuvarosim::SimFtdiDevice> device;
    };
    std::map<const nuvarosim::SimFtdiDevice*, Plugged> plugged_;
};

}  // namespace standin_test
