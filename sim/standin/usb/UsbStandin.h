// The control side of the test-only libusb-1.0 stand-in (libusb-1.0.so.0 in the build's
// standin-lib folder): tests plug FTDI devices into it, make its transfers fail and read what
// the host asked of the chip. libftdi1 and the FTDI backend reach the same library through the
// libusb API, so what they see is a USB bus with these devices on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define USB_STANDIN_API __attribute__((visibility("default")))

namespace usb_standin {

// What sits behind the FTDI chip's two bulk endpoints.
class Device {
public:
    virtual ~Device() = default;
    virtual void FromHost(const uint8_t* bytes, size_t count) = 0;
    // Takes up to `max` bytes for the host; returns how many.
    virtual size_t ToHost(uint8_t* out, size_t max) = 0;
    virtual void PurgeToHost() = 0;
    virtual void PurgeFromHost() = 0;
};

struct Identity {
    std::string serial;
    std::string description = "USB <-> Serial";
    std::string manufacturer = "FTDI";
    uint16_t product = 0x6001;
    uint16_t release = 0x0600;  // bcdDevice: the chip type (0x0600 = FT232R)
};

enum class Fault {
    kTimeout,    // LIBUSB_ERROR_TIMEOUT, nothing moved
    kStall,      // LIBUSB_ERROR_PIPE
    kShortRead,  // IN: one byte, less than the chip's two status bytes
    kCutOff,     // IN: data taken from the device, then LIBUSB_ERROR_TIMEOUT
                 // OUT: half the bytes reach the device, then LIBUSB_ERROR_TIMEOUT
    kStallAfterData,  // IN: LIBUSB_ERROR_PIPE on the first transfer right after one that carried data
};

// Plugs a device in (it enumerates after the ones already present); returns its id (from 1).
USB_STANDIN_API int Plug(const Identity& identity, std::shared_ptr<Device> device);
// The device leaves the bus: open handles fail with LIBUSB_ERROR_NO_DEVICE from now on.
USB_STANDIN_API void Unplug(int id);
// Bytes for the host arrived: a bulk IN waiting for data looks again.
USB_STANDIN_API void Wake(int id);
// The next `count` bulk transfers in that direction end with the fault.
USB_STANDIN_API void FailIn(int id, Fault fault, unsigned count);
USB_STANDIN_API void FailOut(int id, Fault fault, unsigned count);
// Vendor control requests and port resets the host sent, as "40 03 4138 0000" (request type,
// request, value, index) or "reset", oldest first; cleared by ClearRequests.
USB_STANDIN_API std::vector<std::string> Requests(int id);
USB_STANDIN_API void ClearRequests(int id);
// Handles open on the device.
USB_STANDIN_API int OpenHandles(int id);

// The FTDI bulk IN format: every packet of `packetSize` bytes starts with the two status bytes.
// Splits `payload` into packets filling `capacity` bytes at most; returns the bytes written.
USB_STANDIN_API size_t PackForHost(const uint8_t* payload, size_t count, size_t packetSize, uint8_t* out);
// How many payload bytes fit into `capacity` bytes of packets.
USB_STANDIN_API size_t PayloadCapacity(size_t capacity, size_t packetSize);

}  // namespace usb_standin
