// A stand-in for libudev with the context, monitor and device functions a device-event listener
// uses, written from libudev's public API. A monitor's descriptor is the read end of a pipe that
// holds one byte per queued event, so poll() on it behaves as on udev's non-blocking netlink
// socket; udev_monitor_receive_device takes one event, or returns null when none is queued.
#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "UdevStandin.h"

// Default visibility keeps these symbols exported even when the library is built with hidden
// visibility.
#define STANDIN_EXPORT __attribute__((visibility("default")))

// Holds only a reference count. Each monitor holds one reference, so a context outlives its
// monitors.
struct udev {
    int refs = 1;
};

// `pipe[1]` gets one byte per queued event, and `pipe[0]` is what udev_monitor_get_fd returns.
// `queue` holds the events in step with those bytes. Announce skips the monitor until `receiving`
// is set.
struct udev_monitor {
    udev* context = nullptr;
    int refs = 1;
    int pipe[2] = {-1, -1};
    bool receiving = false;
    // A filter's subsystem must match exactly; an empty devtype accepts any devtype.
    std::vector<std::pair<std::string, std::string>> filters;  // subsystem, devtype ("" = any)
    std::deque<udev_standin::Event> queue;
};

struct udev_device {
    int refs = 1;
    udev_standin::Event event;
};

namespace udev_standin {
namespace {

// Guards gMonitors, gRefuse, every reference count and every monitor's filters and queue.
std::mutex gMutex;
std::vector<udev_monitor*> gMonitors;
bool gRefuse = false;

// With no filters everything matches. Otherwise any one filter is enough; for example ("usb", "")
// takes both usb_device and usb_interface events.
bool Matches(const udev_monitor& m, const Event& e) {
    if (m.filters.empty()) return true;
    return std::any_of(m.filters.begin(), m.filters.end(), [&](const auto& f) {
        return f.first == e.subsystem && (f.second.empty() || f.second == e.devtype);
    });
}

// Four lower-case hex digits, zero-padded, taken from the low 16 bits. For 0x403, digits are
// filled from the right as 3, 0, 4, 0, giving "0403".
std::string Hex4(unsigned value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

}  // namespace

// Subsystem and devtype stay at the Event defaults, which agree with the SUBSYSTEM and DEVTYPE
// properties set here.
Event UsbDeviceEvent(const std::string& action, unsigned vendor, unsigned product,
                     const std::string& serial) {
    Event e;
    e.action = action;
    e.properties = {{"ACTION", action},
                    {"SUBSYSTEM", "usb"},
                    {"DEVTYPE", "usb_device"},
                    {"ID_VENDOR_ID", Hex4(vendor)},
                    {"ID_MODEL_ID", Hex4(product)},
                    {"ID_SERIAL_SHORT", serial}};
    return e;
}

void Announce(const Event& event) {
    std::lock_guard lock(gMutex);
    for (udev_monitor* m : gMonitors) {
        if (!m->receiving || !Matches(*m, event)) continue;
        const char one = 1;
        // The event is queued only when its byte reached the pipe. If the non-blocking pipe is
        // full, the event is dropped for that monitor, so the queue never holds more events than
        // the pipe holds bytes.
        if (::write(m->pipe[1], &one, 1) == 1) m->queue.push_back(event);
    }
}

// Counts only monitors with `receiving` set. Released monitors are already out of gMonitors.
int ReceivingMonitors() {
    std::lock_guard lock(gMutex);
    return static_cast<int>(
        std::count_if(gMonitors.begin(), gMonitors.end(), [](auto* m) { return m->receiving; }));
}

void RefuseMonitors(bool refuse) {
    std::lock_guard lock(gMutex);
    gRefuse = refuse;
}

}  // namespace udev_standin

using udev_standin::gMutex;

extern "C" {

// The new context starts with the caller's one reference.
STANDIN_EXPORT udev* udev_new(void) { return new udev; }

STANDIN_EXPORT udev* udev_ref(udev* context) {
    std::lock_guard lock(gMutex);
    if (context) ++context->refs;
    return context;
}

// Always returns null; the context is deleted when its last reference goes.
STANDIN_EXPORT udev* udev_unref(udev* context) {
    std::lock_guard lock(gMutex);
    if (context && --context->refs == 0) delete context;
    return nullptr;
}

// The monitor is registered at once but receives nothing until udev_monitor_enable_receiving. The
// name is checked only for null. The non-blocking read end lets udev_monitor_receive_device return
// at once when nothing is queued.
STANDIN_EXPORT udev_monitor* udev_monitor_new_from_netlink(udev* context, const char* name) {
    std::lock_guard lock(gMutex);
    if (udev_standin::gRefuse || context == nullptr || name == nullptr) return nullptr;
    auto* m = new udev_monitor;
    if (::pipe2(m->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        delete m;
        return nullptr;
    }
    ++context->refs;
    m->context = context;
    udev_standin::gMonitors.push_back(m);
    return m;
}

STANDIN_EXPORT int udev_monitor_filter_add_match_subsystem_devtype(udev_monitor* m, const char* subsystem,
                                                                   const char* devtype) {
    if (m == nullptr || subsystem == nullptr) return -22;  // -EINVAL
    std::lock_guard lock(gMutex);
    // A null devtype is stored as "", which Matches treats as any devtype.
    m->filters.emplace_back(subsystem, devtype ? devtype : "");
    return 0;
}

STANDIN_EXPORT int udev_monitor_enable_receiving(udev_monitor* m) {
    if (m == nullptr) return -22;
    std::lock_guard lock(gMutex);
    m->receiving = true;
    return 0;
}

// Not locked: the descriptor does not change after creation.
STANDIN_EXPORT int udev_monitor_get_fd(udev_monitor* m) { return m ? m->pipe[0] : -22; }

STANDIN_EXPORT udev_monitor* udev_monitor_ref(udev_monitor* m) {
    std::lock_guard lock(gMutex);
    if (m) ++m->refs;
    return m;
}

// The monitor leaves gMonitors before its pipe is closed, so Announce cannot write to a closed
// descriptor. It then drops its reference on the context.
STANDIN_EXPORT udev_monitor* udev_monitor_unref(udev_monitor* m) {
    std::lock_guard lock(gMutex);
    if (m == nullptr || --m->refs > 0) return nullptr;
    auto& all = udev_standin::gMonitors;
    all.erase(std::remove(all.begin(), all.end(), m), all.end());
    ::close(m->pipe[0]);
    ::close(m->pipe[1]);
    if (--m->context->refs == 0) delete m->context;
    delete m;
    return nullptr;
}

STANDIN_EXPORT udev_device* udev_monitor_receive_device(udev_monitor* m) {
    if (m == nullptr) return nullptr;
    std::lock_guard lock(gMutex);
    char byte = 0;
    // Needs both a queued event and a byte. Reading the byte keeps the pipe's readiness in step
    // with the queue, so poll() stops reporting the descriptor readable once the queue is drained.
    if (m->queue.empty() || ::read(m->pipe[0], &byte, 1) != 1) return nullptr;
    // The event moves into a new device with one reference, which the caller releases with
    // udev_device_unref.
    auto* d = new udev_device;
    d->event = std::move(m->queue.front());
    m->queue.pop_front();
    return d;
}

STANDIN_EXPORT udev_device* udev_device_ref(udev_device* d) {
    std::lock_guard lock(gMutex);
    if (d) ++d->refs;
    return d;
}

STANDIN_EXPORT udev_device* udev_device_unref(udev_device* d) {
    std::lock_guard lock(gMutex);
    if (d && --d->refs == 0) delete d;
    return nullptr;
}

STANDIN_EXPORT const char* udev_device_get_action(udev_device* d) {
    // An empty action is reported as null.
    return d && !d->event.action.empty() ? d->event.action.c_str() : nullptr;
}

STANDIN_EXPORT const char* udev_device_get_subsystem(udev_device* d) {
    // Unlike action and devtype, an empty subsystem is returned as "".
    return d ? d->event.subsystem.c_str() : nullptr;
}

STANDIN_EXPORT const char* udev_device_get_devtype(udev_device* d) {
    return d && !d->event.devtype.empty() ? d->event.devtype.c_str() : nullptr;
}

STANDIN_EXPORT const char* udev_device_get_property_value(udev_device* d, const char* key) {
    if (d == nullptr || key == nullptr) return nullptr;
    const auto it = d->event.properties.find(key);
    // The returned pointer stays valid while the device record lives.
    return it == d->event.properties.end() ? nullptr : it->second.c_str();
}

}  // extern "C"
