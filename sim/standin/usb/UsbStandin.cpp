// A stand-in for libusb-1.0 with the functions libftdi1 and the FTDI backend call, written from
// libusb's public API: one bus of FTDI devices (vendor 0x0403) whose descriptors, strings,
// vendor control requests and bulk endpoints behave as an FT232R's. Bulk IN waits up to the
// chip's latency timer for data and puts the two modem/line status bytes at the start of every
// 64-byte packet; bulk OUT hands the bytes to the device. Asynchronous transfers are not
// offered (libftdi1 uses them only for its *_submit calls).
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "UsbStandin.h"

// Holds no state. Every function works on the one global bus, whatever context it is given.
struct libusb_context {
    int unused = 0;
};

namespace usb_standin {
namespace {

constexpr uint16_t kFtdiVendor = 0x0403;
constexpr size_t kPacketSize = 64;
constexpr uint8_t kEndpointIn = 0x81;
constexpr uint8_t kEndpointOut = 0x02;
constexpr uint8_t kModemStatus = 0x01;  // low nibble as an FT232R sends it
constexpr uint8_t kLineStatus = 0x60;   // transmitter holding register and shifter empty
// bmRequestType for vendor requests from host to device; 0xC0 is the device-to-host direction.
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
// The request's value selects which buffer is purged; see kPurgeFromHost and kPurgeToHost.
constexpr uint8_t kSioReset = 0x00;
constexpr uint8_t kSioPollModemStatus = 0x05;
constexpr uint8_t kSioSetLatency = 0x09;
constexpr uint8_t kSioGetLatency = 0x0A;
constexpr uint8_t kSioReadPins = 0x0C;
// The request's index is the EEPROM word address.
constexpr uint8_t kSioReadEeprom = 0x90;
// Values of the reset request: the chip's buffer from the host, and its buffer to the host.
constexpr uint16_t kPurgeFromHost = 1;
constexpr uint16_t kPurgeToHost = 2;
// Applies until a set-latency request arrives; a device reset does not restore it.
constexpr uint8_t kDefaultLatencyMs = 16;

// One per plugged device. It is shared through the libusb_device record, so it outlives Unplug
// while lists or handles still reference that record.
struct Slot {
    int id = 0;
    Identity identity;
    std::shared_ptr<Device> device;
    // Cleared by Unplug. OpenSlot then fails, and a waiting BulkIn ends with
    // LIBUSB_ERROR_NO_DEVICE.
    bool present = true;
    uint8_t latencyMs = kDefaultLatencyMs;
    unsigned wakes = 0;  // counts Wake calls, so a waiting read sees one that came meanwhile
    int openHandles = 0;
    // Whether the previous IN read returned payload; a queued kStallAfterData fires only after
    // such a read.
    bool lastInCarriedData = false;
    // Each transfer takes at most one fault, in the order they were queued.
    std::deque<Fault> faultsIn, faultsOut;
    // Text of every control request, plus "reset" for each device reset, for tests to inspect.
    std::vector<std::string> requests;
};

}  // namespace
}  // namespace usb_standin

// References come from gDevices (one), each device-list entry and each open handle. The record is
// deleted when the last one goes.
struct libusb_device {
    std::shared_ptr<usb_standin::Slot> slot;
    int refs = 1;
};

struct libusb_device_handle {
    // Holds the device reference taken in libusb_open.
    libusb_device* device = nullptr;
};

namespace usb_standin {
namespace {

// The one lock of the bus: every slot and device record is read and changed under it. Bulk IN
// waits on `arrived` with it released.
std::mutex gMutex;
// Notified by Wake and Unplug; BulkIn waits on it with gMutex released.
std::condition_variable gArrived;
std::vector<libusb_device*> gDevices;  // plugged in, one reference each
// Ids are never reused, so the id of an unplugged device finds nothing.
int gNextId = 1;

// The caller holds gMutex. Only plugged devices are found, so the control calls below ignore or
// return empty for an unplugged id.
libusb_device* FindLocked(int id) {
    for (libusb_device* d : gDevices)
        if (d->slot->id == id) return d;
    return nullptr;
}

void UnrefLocked(libusb_device* device) {
    if (device != nullptr && --device->refs == 0) delete device;
}

// The config descriptor and everything it points to share one allocation. Because `config` comes
// first, its pointer can be cast back to the block to free it.
struct ConfigBlock {
    libusb_config_descriptor config{};
    libusb_interface interface{};
    libusb_interface_descriptor setting{};
    libusb_endpoint_descriptor endpoints[2]{};
};

// For example type 0x40, request 0x09, value 2 and index 1 give "40 09 0002 0001". Sixteen
// characters with the terminator fit in 24.
std::string RequestText(uint8_t type, uint8_t request, uint16_t value, uint16_t index) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X %02X %04X %04X", type, request, value, index);
    return text;
}

// Returns 1 and moves the front fault into `*fault`, or 0 when none is queued.
int TakeFault(std::deque<Fault>& faults, Fault* fault) {
    if (faults.empty()) return 0;
    *fault = faults.front();
    faults.pop_front();
    return 1;
}

// kStall fails with nothing sent. kCutOff delivers half the bytes, so 1000 becomes 500, and
// reports them with LIBUSB_ERROR_TIMEOUT. Any other fault times out with nothing delivered.
int BulkOut(Slot& slot, std::unique_lock<std::mutex>& lock, const uint8_t* data, int length,
            int* transferred) {
    Fault fault{};
    size_t count = static_cast<size_t>(length);
    int result = LIBUSB_SUCCESS;
    if (TakeFault(slot.faultsOut, &fault)) {
        if (fault == Fault::kStall) return LIBUSB_ERROR_PIPE;
        if (fault != Fault::kCutOff) return LIBUSB_ERROR_TIMEOUT;
        count /= 2;
        result = LIBUSB_ERROR_TIMEOUT;
    }
    const std::shared_ptr<Device> device = slot.device;
    // Stays unlocked on return; the caller's unique_lock only unlocks if it still owns the mutex.
    lock.unlock();  // the device may take its own locks and notify
    device->FromHost(data, count);
    *transferred = static_cast<int>(count);
    return result;
}

int BulkIn(Slot& slot, std::unique_lock<std::mutex>& lock, uint8_t* data, int length, int* transferred,
           unsigned timeoutMs) {
    Fault fault{};
    const bool afterData = !slot.faultsIn.empty() && slot.faultsIn.front() == Fault::kStallAfterData;
    // A kStallAfterData at the front is taken only if the previous read carried data; otherwise it
    // stays queued. Any other fault is taken at once.
    const bool faulted = (!afterData || slot.lastInCarriedData) && TakeFault(slot.faultsIn, &fault);
    slot.lastInCarriedData = false;
    if (faulted && (fault == Fault::kStall || fault == Fault::kStallAfterData)) return LIBUSB_ERROR_PIPE;
    if (faulted && fault == Fault::kTimeout) return LIBUSB_ERROR_TIMEOUT;
    // Returns a single status byte, less than a packet's two-byte header.
    if (faulted && fault == Fault::kShortRead) {
        data[0] = kModemStatus;
        *transferred = 1;
        return LIBUSB_SUCCESS;
    }
    // The room left for payload after status bytes; a 64-byte buffer holds 62.
    const size_t capacity = PayloadCapacity(static_cast<size_t>(length), kPacketSize);
    std::vector<uint8_t> payload(capacity);
    const std::shared_ptr<Device> device = slot.device;
    // Waits for data up to the latency timer, or the transfer's time-out if that is shorter.
    const unsigned waitMs = timeoutMs != 0 ? std::min<unsigned>(timeoutMs, slot.latencyMs) : slot.latencyMs;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    size_t got = 0;
    for (;;) {
        // Taking the count before ToHost means a Wake that lands during ToHost makes the wait
        // below return at once instead of sleeping past it.
        const unsigned wakes = slot.wakes;
        lock.unlock();
        got = capacity ? device->ToHost(payload.data(), capacity) : 0;
        lock.lock();
        if (got != 0 || !slot.present) break;
        // False means the deadline passed with no wake, so the read ends with `got` at 0.
        if (!gArrived.wait_until(lock, end, [&] { return slot.wakes != wakes || !slot.present; })) break;
    }
    if (!slot.present) return LIBUSB_ERROR_NO_DEVICE;
    *transferred = static_cast<int>(PackForHost(payload.data(), got, kPacketSize, data));
    slot.lastInCarriedData = got != 0;
    if (faulted) return LIBUSB_ERROR_TIMEOUT;  // cut off: what was taken is reported, then the error
    // When the caller's timeout cut the wait short, an empty read times out with nothing
    // transferred. When the latency ended the wait, the empty read succeeds with just the status
    // bytes.
    if (got == 0 && timeoutMs != 0 && timeoutMs < slot.latencyMs) {
        *transferred = 0;
        return LIBUSB_ERROR_TIMEOUT;
    }
    return LIBUSB_SUCCESS;
}

int VendorRequest(Slot& slot, std::unique_lock<std::mutex>& lock, uint8_t type, uint8_t request,
                  uint16_t value, uint16_t index, unsigned char* data, uint16_t length) {
    // Recorded before it is interpreted, so unknown and failing requests also appear in the list.
    slot.requests.push_back(RequestText(type, request, value, index));
    const std::shared_ptr<Device> device = slot.device;
    if (type == kVendorOut) {
        // Only the value's low byte is kept as the latency in milliseconds.
        if (request == kSioSetLatency) slot.latencyMs = static_cast<uint8_t>(value);
        if (request == kSioReset && (value == kPurgeFromHost || value == kPurgeToHost)) {
            // Stays unlocked from here until return, since the device may take its own locks.
            lock.unlock();
            if (value == kPurgeFromHost) device->PurgeFromHost();
            if (value == kPurgeToHost) device->PurgeToHost();
        }
        // Every OUT request succeeds with 0 bytes, whether recognised or not.
        return 0;
    }
    // IN requests need a buffer and return the number of bytes they wrote.
    if (type != kVendorIn || data == nullptr) return LIBUSB_ERROR_PIPE;
    switch (request) {
        case kSioGetLatency:
            if (length < 1) return LIBUSB_ERROR_OVERFLOW;
            data[0] = slot.latencyMs;
            return 1;
        case kSioPollModemStatus:
            if (length < 2) return LIBUSB_ERROR_OVERFLOW;
            data[0] = kModemStatus;
            data[1] = kLineStatus;
            return 2;
        case kSioReadPins:
            if (length < 1) return LIBUSB_ERROR_OVERFLOW;
            data[0] = 0xFF;
            return 1;
        case kSioReadEeprom: {
            // An EEPROM with the ids at words 1 and 2, blank elsewhere.
            if (length < 2) return LIBUSB_ERROR_OVERFLOW;
            // Words go out low byte first; index 1 gives the vendor, 2 the product, and any other
            // word reads blank.
            const uint16_t word = index == 1 ? kFtdiVendor : index == 2 ? slot.identity.product : 0xFFFF;
            data[0] = static_cast<uint8_t>(word);
            data[1] = static_cast<uint8_t>(word >> 8);
            return 2;
        }
        default: return LIBUSB_ERROR_PIPE;
    }
}

// The slot behind an open handle, with the bus lock taken; null when the device is gone.
Slot* OpenSlot(libusb_device_handle* handle, std::unique_lock<std::mutex>& lock) {
    // The lock is taken before any check and stays held on return, even when the result is null.
    lock = std::unique_lock(gMutex);
    if (handle == nullptr || handle->device == nullptr) return nullptr;
    Slot& slot = *handle->device->slot;
    return slot.present ? &slot : nullptr;
}

}  // namespace

// A partial packet adds payload only beyond its two status bytes. For 130 bytes in packets of 64:
// two full packets give 124, and the 2 bytes left carry none.
size_t PayloadCapacity(size_t capacity, size_t packetSize) {
    const size_t full = capacity / packetSize;
    const size_t rest = capacity % packetSize;
    return full * (packetSize - 2) + (rest > 2 ? rest - 2 : 0);
}

// For count above 0, writes count + 2 × ceil(count / (packetSize − 2)) bytes; `out` must have that
// room. Five bytes in packets of 4 give 5 + 2 × 3 = 11.
size_t PackForHost(const uint8_t* payload, size_t count, size_t packetSize, uint8_t* out) {
    size_t written = 0;
    size_t taken = 0;
    do {  // an empty read is one packet of status bytes
        const size_t n = std::min(count - taken, packetSize - 2);
        out[written++] = kModemStatus;
        out[written++] = kLineStatus;
        if (n) std::memcpy(out + written, payload + taken, n);
        written += n;
        taken += n;
    } while (taken < count);
    return written;
}

// The new device is present at the default latency, with the one reference gDevices holds.
int Plug(const Identity& identity, std::shared_ptr<Device> device) {
    std::lock_guard lock(gMutex);
    auto* d = new libusb_device;
    d->slot = std::make_shared<Slot>();
    d->slot->id = gNextId++;
    d->slot->identity = identity;
    d->slot->device = std::move(device);
    gDevices.push_back(d);
    return d->slot->id;
}

void Unplug(int id) {
    {
        std::lock_guard lock(gMutex);
        libusb_device* d = FindLocked(id);
        if (d == nullptr) return;
        // Cleared before the bus drops its reference, so open handles fail from now on even while
        // their reference keeps the record alive.
        d->slot->present = false;
        gDevices.erase(std::find(gDevices.begin(), gDevices.end(), d));
        UnrefLocked(d);
    }
    // Notified after the lock is released; waiting reads wake, see `present` false and return.
    gArrived.notify_all();
}

void Wake(int id) {
    {
        std::lock_guard lock(gMutex);
        // Raising the count makes a BulkIn that is waiting on this slot try ToHost again.
        if (libusb_device* d = FindLocked(id)) ++d->slot->wakes;
    }
    gArrived.notify_all();
}

void FailIn(int id, Fault fault, unsigned count) {
    std::lock_guard lock(gMutex);
    // Appends `count` copies, used one per IN transfer. An unknown or unplugged id is ignored.
    if (libusb_device* d = FindLocked(id)) d->slot->faultsIn.insert(d->slot->faultsIn.end(), count, fault);
}

void FailOut(int id, Fault fault, unsigned count) {
    std::lock_guard lock(gMutex);
    if (libusb_device* d = FindLocked(id)) d->slot->faultsOut.insert(d->slot->faultsOut.end(), count, fault);
}

std::vector<std::string> Requests(int id) {
    std::lock_guard lock(gMutex);
    libusb_device* d = FindLocked(id);
    // Returns a copy; an unknown id gives an empty list.
    return d ? d->slot->requests : std::vector<std::string>{};
}

void ClearRequests(int id) {
    std::lock_guard lock(gMutex);
    if (libusb_device* d = FindLocked(id)) d->slot->requests.clear();
}

int OpenHandles(int id) {
    std::lock_guard lock(gMutex);
    libusb_device* d = FindLocked(id);
    // Returns 0 for an unknown or already unplugged id.
    return d ? d->slot->openHandles : 0;
}

}  // namespace usb_standin

using usb_standin::gMutex;

extern "C" {

#define STANDIN_EXPORT __attribute__((visibility("default")))

STANDIN_EXPORT int libusb_init(libusb_context** context) {
    // A null `context` is allowed; nothing is created then.
    if (context) *context = new libusb_context;
    return LIBUSB_SUCCESS;
}

STANDIN_EXPORT void libusb_exit(libusb_context* context) { delete context; }

STANDIN_EXPORT void libusb_set_debug(libusb_context*, int) {}

STANDIN_EXPORT int libusb_set_option(libusb_context*, enum libusb_option, ...) { return LIBUSB_SUCCESS; }

// Codes not listed here get the LIBUSB_ERROR_OTHER name.
STANDIN_EXPORT const char* libusb_error_name(int code) {
    switch (code) {
        case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
        case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
        case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
        case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
        case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
        default: return "LIBUSB_ERROR_OTHER";
    }
}

STANDIN_EXPORT const char* libusb_strerror(int code) { return libusb_error_name(code); }

STANDIN_EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::lock_guard lock(gMutex);
    // One more slot than there are devices; calloc zeroes it, leaving the null terminator that
    // libusb_free_device_list walks to. Each listed device gains a reference, and the returned
    // count excludes the terminator.
    auto** out =
        static_cast<libusb_device**>(std::calloc(usb_standin::gDevices.size() + 1, sizeof(libusb_device*)));
    if (out == nullptr) return LIBUSB_ERROR_NO_MEM;
    size_t n = 0;
    for (libusb_device* d : usb_standin::gDevices) {
        ++d->refs;
        out[n++] = d;
    }
    *list = out;
    return static_cast<ssize_t>(n);
}

STANDIN_EXPORT void libusb_free_device_list(libusb_device** list, int unrefDevices) {
    if (list == nullptr) return;
    if (unrefDevices) {
        std::lock_guard lock(gMutex);
        // Drops the references libusb_get_device_list took, stopping at the null terminator.
        for (libusb_device** d = list; *d; ++d) usb_standin::UnrefLocked(*d);
    }
    std::free(list);
}

STANDIN_EXPORT libusb_device* libusb_ref_device(libusb_device* device) {
    std::lock_guard lock(gMutex);
    ++device->refs;
    return device;
}

STANDIN_EXPORT void libusb_unref_device(libusb_device* device) {
    std::lock_guard lock(gMutex);
    usb_standin::UnrefLocked(device);
}

STANDIN_EXPORT uint8_t libusb_get_bus_number(libusb_device*) { return 1; }

STANDIN_EXPORT uint8_t libusb_get_device_address(libusb_device* device) {
    // Ids 1 and 2 give addresses 2 and 3, so every plugged device has its own address.
    return static_cast<uint8_t>(device->slot->id + 1);
}

STANDIN_EXPORT int libusb_get_device_descriptor(libusb_device* device, struct libusb_device_descriptor* out) {
    std::lock_guard lock(gMutex);
    const usb_standin::Identity& id = device->slot->identity;
    *out = {};
    out->bLength = LIBUSB_DT_DEVICE_SIZE;
    out->bDescriptorType = LIBUSB_DT_DEVICE;
    out->bcdUSB = 0x0200;
    out->bMaxPacketSize0 = 8;
    out->idVendor = usb_standin::kFtdiVendor;
    out->idProduct = id.product;
    out->bcdDevice = id.release;
    // String indexes 1, 2 and 3 are the manufacturer, description and serial served by
    // libusb_get_string_descriptor_ascii.
    out->iManufacturer = 1;
    out->iProduct = 2;
    out->iSerialNumber = 3;
    out->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

STANDIN_EXPORT int libusb_get_config_descriptor(libusb_device*, uint8_t index,
                                                struct libusb_config_descriptor** out) {
    // Only configuration 0 exists. Each call allocates a new block, which
    // libusb_free_config_descriptor releases.
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    auto* block = new usb_standin::ConfigBlock;
    uint8_t address = usb_standin::kEndpointIn;
    for (libusb_endpoint_descriptor& e : block->endpoints) {
        e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        e.bDescriptorType = LIBUSB_DT_ENDPOINT;
        e.bEndpointAddress = address;
        e.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        e.wMaxPacketSize = usb_standin::kPacketSize;
        // The first endpoint gets the IN address and the second the OUT address.
        address = usb_standin::kEndpointOut;
    }
    block->setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
    block->setting.bDescriptorType = LIBUSB_DT_INTERFACE;
    block->setting.bNumEndpoints = 2;
    block->setting.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    block->setting.endpoint = block->endpoints;
    block->interface.altsetting = &block->setting;
    block->interface.num_altsetting = 1;
    block->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    block->config.bDescriptorType = LIBUSB_DT_CONFIG;
    block->config.bNumInterfaces = 1;
    block->config.bConfigurationValue = 1;
    block->config.bmAttributes = 0xA0;
    block->config.MaxPower = 45;
    block->config.interface = &block->interface;
    *out = &block->config;
    return LIBUSB_SUCCESS;
}

STANDIN_EXPORT void libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    // config is the first member of its block
    delete reinterpret_cast<usb_standin::ConfigBlock*>(config);
}

STANDIN_EXPORT int libusb_open(libusb_device* device, libusb_device_handle** handle) {
    std::lock_guard lock(gMutex);
    // An unplugged device cannot be opened. Each handle holds a device reference and is counted in
    // `openHandles`.
    if (!device->slot->present) return LIBUSB_ERROR_NO_DEVICE;
    ++device->refs;
    ++device->slot->openHandles;
    *handle = new libusb_device_handle{device};
    return LIBUSB_SUCCESS;
}

STANDIN_EXPORT void libusb_close(libusb_device_handle* handle) {
    if (handle == nullptr) return;
    {
        std::lock_guard lock(gMutex);
        // Works after Unplug too: the slot is still reachable through the device reference the
        // handle holds.
        --handle->device->slot->openHandles;
        usb_standin::UnrefLocked(handle->device);
    }
    delete handle;
}

STANDIN_EXPORT libusb_device* libusb_get_device(libusb_device_handle* handle) { return handle->device; }

STANDIN_EXPORT int libusb_get_configuration(libusb_device_handle* handle, int* config) {
    std::unique_lock<std::mutex> lock;
    if (!usb_standin::OpenSlot(handle, lock)) return LIBUSB_ERROR_NO_DEVICE;
    *config = 1;
    return LIBUSB_SUCCESS;
}

STANDIN_EXPORT int libusb_set_configuration(libusb_device_handle* handle, int config) {
    std::unique_lock<std::mutex> lock;
    if (!usb_standin::OpenSlot(handle, lock)) return LIBUSB_ERROR_NO_DEVICE;
    // Configuration 1, or -1 to unconfigure, is accepted; interface 0 is the only interface.
    return config == 1 || config == -1 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

STANDIN_EXPORT int libusb_claim_interface(libusb_device_handle* handle, int interface) {
    std::unique_lock<std::mutex> lock;
    if (!usb_standin::OpenSlot(handle, lock)) return LIBUSB_ERROR_NO_DEVICE;
    return interface == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

STANDIN_EXPORT int libusb_release_interface(libusb_device_handle* handle, int interface) {
    std::unique_lock<std::mutex> lock;
    if (!usb_standin::OpenSlot(handle, lock)) return LIBUSB_ERROR_NO_DEVICE;
    return interface == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

// No kernel driver is bound to these devices.
STANDIN_EXPORT int libusb_kernel_driver_active(libusb_device_handle*, int) { return 0; }
STANDIN_EXPORT int libusb_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_FOUND; }
STANDIN_EXPORT int libusb_attach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_FOUND; }
STANDIN_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_SUCCESS; }

STANDIN_EXPORT int libusb_reset_device(libusb_device_handle* handle) {
    std::unique_lock<std::mutex> lock;
    usb_standin::Slot* slot = usb_standin::OpenSlot(handle, lock);
    if (!slot) return LIBUSB_ERROR_NO_DEVICE;
    // Only recorded; latency, faults and buffered data are left as they were.
    slot->requests.emplace_back("reset");
    return LIBUSB_SUCCESS;
}

STANDIN_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                                      unsigned char* data, int length) {
    std::unique_lock<std::mutex> lock;
    usb_standin::Slot* slot = usb_standin::OpenSlot(handle, lock);
    if (!slot) return LIBUSB_ERROR_NO_DEVICE;
    const usb_standin::Identity& id = slot->identity;
    const std::string* text = index == 1   ? &id.manufacturer
                              : index == 2 ? &id.description
                              : index == 3 ? &id.serial
                                           : nullptr;
    if (text == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    // Strings are cut to length − 1 bytes and null-terminated, and the count excludes the
    // terminator; "ECHO0002" into 16 bytes returns 8.
    if (length <= 0) return LIBUSB_ERROR_OVERFLOW;
    const size_t n = std::min(text->size(), static_cast<size_t>(length) - 1);
    std::memcpy(data, text->data(), n);
    data[n] = '\0';
    return static_cast<int>(n);
}

STANDIN_EXPORT int libusb_control_transfer(libusb_device_handle* handle, uint8_t type, uint8_t request,
                                           uint16_t value, uint16_t index, unsigned char* data,
                                           uint16_t length, unsigned int) {
    std::unique_lock<std::mutex> lock;
    usb_standin::Slot* slot = usb_standin::OpenSlot(handle, lock);
    if (!slot) return LIBUSB_ERROR_NO_DEVICE;
    // The transfer's timeout is not used for control requests.
    return usb_standin::VendorRequest(*slot, lock, type, request, value, index, data, length);
}

STANDIN_EXPORT int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint,
                                        unsigned char* data, int length, int* transferred,
                                        unsigned int timeout) {
    int ignored = 0;
    if (transferred == nullptr) transferred = &ignored;
    *transferred = 0;
    std::unique_lock<std::mutex> lock;
    usb_standin::Slot* slot = usb_standin::OpenSlot(handle, lock);
    if (!slot) return LIBUSB_ERROR_NO_DEVICE;
    if (length < 0 || (length > 0 && data == nullptr)) return LIBUSB_ERROR_INVALID_PARAM;
    if (endpoint == usb_standin::kEndpointOut)
        return usb_standin::BulkOut(*slot, lock, data, length, transferred);
    if (endpoint == usb_standin::kEndpointIn) {
        // An IN buffer needs room for at least the two status bytes.
        if (length < 2) return LIBUSB_ERROR_OVERFLOW;
        return usb_standin::BulkIn(*slot, lock, data, length, transferred, timeout);
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

// Asynchronous transfers: allocation works, submission is refused.
STANDIN_EXPORT struct libusb_transfer* libusb_alloc_transfer(int isoPackets) {
    // Zeroed, with room for `isoPackets` descriptors after the transfer.
    const size_t size =
        sizeof(libusb_transfer) + static_cast<size_t>(isoPackets) * sizeof(libusb_iso_packet_descriptor);
    return static_cast<libusb_transfer*>(std::calloc(1, size));
}

STANDIN_EXPORT void libusb_free_transfer(struct libusb_transfer* transfer) {
    // Frees the buffer only when the transfer's flags say it owns it.
    if (transfer && (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER)) std::free(transfer->buffer);
    std::free(transfer);
}

// Submission is refused, so nothing is ever pending and the event handlers below have nothing to
// do.
STANDIN_EXPORT int libusb_submit_transfer(struct libusb_transfer*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
STANDIN_EXPORT int libusb_cancel_transfer(struct libusb_transfer*) { return LIBUSB_ERROR_NOT_FOUND; }
STANDIN_EXPORT int libusb_handle_events_timeout(libusb_context*, struct timeval*) { return LIBUSB_SUCCESS; }
STANDIN_EXPORT int libusb_handle_events_timeout_completed(libusb_context*, struct timeval*, int*) {
    return LIBUSB_SUCCESS;
}

}  // extern "C"
