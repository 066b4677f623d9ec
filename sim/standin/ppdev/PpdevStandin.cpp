// An interposer of the C library's open, ioctl and close for /dev/parportN, answering the ppdev
// requests (linux/ppdev.h) from attached port models as the kernel's ppdev driver would: PPEXCL
// only before the claim, register access only while claimed, a close releases the claim. Each
// open gets a real descriptor (of /dev/null) so descriptor numbers stay the system's. Paths under
// /proc/sys/dev/parport are taken from a test's folder. Every other call goes to the C library.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "PpdevStandin.h"

namespace ppdev_standin {
namespace {

constexpr const char* kDevicePrefix = "/dev/parport";
constexpr const char* kProcPrefix = "/proc/sys/dev/parport";

// The attached model of one device path. held makes PPCLAIM fail with EBUSY.
struct Device {
    std::shared_ptr<Port> port;
    bool held = false;  // by another driver
};

// State of one intercepted descriptor. device is looked up again on every request to see whether
// it is still attached and held. port is taken at open time and keeps the model alive after
// Detach.
struct Descriptor {
    std::string device;
    std::shared_ptr<Port> port;
    bool exclusive = false;
    bool claimed = false;
};

// Guards every table below, together with gRecording.
std::mutex gMutex;
std::map<std::string, Device>& Devices() {
    static auto* devices = new std::map<std::string, Device>;  // used until the process ends
    return *devices;
}
// Keyed by the real descriptor number that came from opening /dev/null.
std::map<int, Descriptor>& Descriptors() {
    static auto* descriptors = new std::map<int, Descriptor>;
    return *descriptors;
}
std::string& ProcFolder() {
    static auto* folder = new std::string;
    return *folder;
}
bool gRecording = false;
std::vector<std::string>& Record() {
    static auto* record = new std::vector<std::string>;
    return *record;
}

// Finds the next definition of name after this library in symbol resolution order, which is the
// one these wrappers pass calls on to. Callers keep the result in function-local statics.
template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

bool StartsWith(const char* path, const char* prefix) {
    return path != nullptr && std::strncmp(path, prefix, std::strlen(prefix)) == 0;
}

bool IsDevicePath(const char* path) { return StartsWith(path, kDevicePrefix); }

// The path to use: a /proc/sys/dev/parport path moved into the test's folder.
std::string Redirected(const char* path) {
    std::lock_guard lock(gMutex);
    if (ProcFolder().empty() || !StartsWith(path, kProcPrefix)) return path;
    return ProcFolder() + (path + std::strlen(kProcPrefix));
}

// Caller must hold gMutex. Only ENOENT, EBUSY and EINVAL have their own names; any other error
// code is written as ENOTTY.
void NoteLocked(std::string text, int error = 0) {
    if (!gRecording) return;
    if (error)
        text += std::string(" -> ") + (error == ENOENT   ? "ENOENT"
                                       : error == EBUSY  ? "EBUSY"
                                       : error == EINVAL ? "EINVAL"
                                                         : "ENOTTY");
    Record().push_back(std::move(text));
}

// Only the low byte is printed, as two digits: 0x1AB gives "AB".
std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// A path with no attached model fails with ENOENT and gets no descriptor. For /dev/null, the flags
// are cut to the access mode, O_CLOEXEC and O_NONBLOCK, so creation and truncation flags never
// apply. The descriptor table entry is added only after the real open succeeds.
int OpenDevice(const char* path, int flags) {
    std::unique_lock lock(gMutex);
    const auto it = Devices().find(path);
    if (it == Devices().end()) {
        NoteLocked(std::string("open ") + path, ENOENT);
        errno = ENOENT;
        return -1;
    }
    lock.unlock();
    static const auto kRealOpen = Next<int (*)(const char*, int, ...)>("open");
    const int fd = kRealOpen("/dev/null", flags & (O_RDWR | O_RDONLY | O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd < 0) return fd;
    lock.lock();
    Descriptors()[fd] = Descriptor{path, it->second.port};
    NoteLocked(std::string("open ") + path);
    return fd;
}

// The answer of ppdev to one request on a descriptor it owns; 0 or an errno value.
int Request(Descriptor& d, unsigned long request, void* arg) {
    const Device* device = nullptr;
    // The device may have been detached since open, which leaves device null.
    if (const auto it = Devices().find(d.device); it != Devices().end()) device = &it->second;
    auto* byte = static_cast<unsigned char*>(arg);
    switch (request) {
        case PPEXCL:
            NoteLocked("PPEXCL", d.claimed ? EINVAL : 0);
            if (d.claimed) return EINVAL;
            d.exclusive = true;
            return 0;
        case PPCLAIM:
            // A second claim on the same descriptor gives EINVAL. A detached or held device gives
            // EBUSY.
            if (d.claimed || device == nullptr || device->held) {
                NoteLocked("PPCLAIM", d.claimed ? EINVAL : EBUSY);
                return d.claimed ? EINVAL : EBUSY;
            }
            NoteLocked("PPCLAIM");
            d.claimed = true;
            d.port->Claim();
            return 0;
        case PPRELEASE:
            NoteLocked("PPRELEASE", d.claimed ? 0 : EINVAL);
            if (!d.claimed) return EINVAL;
            d.claimed = false;
            d.port->Release();
            return 0;
        default: break;
    }
    if (!d.claimed) {
        NoteLocked("request " + Hex(static_cast<unsigned>(request)) + " unclaimed", EINVAL);
        return EINVAL;
    }
    switch (request) {
        // The direction is only recorded; the port model is not told.
        case PPDATADIR: NoteLocked("PPDATADIR " + std::to_string(*static_cast<int*>(arg))); return 0;
        case PPWDATA:
            NoteLocked("PPWDATA " + Hex(*byte));
            d.port->WriteData(*byte);
            return 0;
        case PPRDATA:
            NoteLocked("PPRDATA");
            *byte = d.port->ReadData();
            return 0;
        case PPRSTATUS:
            NoteLocked("PPRSTATUS");
            *byte = d.port->ReadStatus();
            return 0;
        default: NoteLocked("request " + Hex(static_cast<unsigned>(request)), ENOTTY); return ENOTTY;
    }
}

}  // namespace

// Replaces any earlier model for the path and clears held. Descriptors already open keep the port
// they got at open.
void Attach(const std::string& device, std::shared_ptr<Port> port) {
    std::lock_guard lock(gMutex);
    Devices()[device] = Device{std::move(port)};
}

// Later opens of the path fail with ENOENT. Open descriptors keep their port, but PPCLAIM on them
// now gives EBUSY.
void Detach(const std::string& device) {
    std::lock_guard lock(gMutex);
    Devices().erase(device);
}

void SetHeldByAnotherDriver(const std::string& device, bool held) {
    std::lock_guard lock(gMutex);
    if (const auto it = Devices().find(device); it != Devices().end()) it->second.held = held;
}

void SetProcFolder(const std::string& folder) {
    std::lock_guard lock(gMutex);
    ProcFolder() = folder;
}

void StartRecording() {
    std::lock_guard lock(gMutex);
    Record().clear();
    gRecording = true;
}

// Returns the record and leaves it empty.
std::vector<std::string> StopRecording() {
    std::lock_guard lock(gMutex);
    gRecording = false;
    return std::exchange(Record(), {});
}

// Counts only descriptors opened through OpenDevice and not yet closed.
int OpenDescriptors() {
    std::lock_guard lock(gMutex);
    return static_cast<int>(Descriptors().size());
}

}  // namespace ppdev_standin

namespace pps = ppdev_standin;

namespace ppdev_standin {
namespace {

// The variadic mode exists only when O_CREAT or O_TMPFILE is set. O_TMPFILE spans several flag
// bits, so its whole mask is compared. The mode is read as int because mode_t is promoted when
// passed through the variadic list.
mode_t ModeArgument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace
}  // namespace ppdev_standin

extern "C" {

#define STANDIN_EXPORT __attribute__((visibility("default")))

// Device paths never reach the C library. Any other path is redirected and passed on, with mode 0
// when no mode was given.
STANDIN_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = pps::ModeArgument(flags, args);
    va_end(args);
    if (pps::IsDevicePath(path)) return pps::OpenDevice(path, flags);
    static const auto kReal = pps::Next<int (*)(const char*, int, ...)>("open");
    return kReal(pps::Redirected(path).c_str(), flags, mode);
}

STANDIN_EXPORT int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = pps::ModeArgument(flags, args);
    va_end(args);
    if (pps::IsDevicePath(path)) return pps::OpenDevice(path, flags);
    static const auto kReal = pps::Next<int (*)(const char*, int, ...)>("open64");
    return kReal(pps::Redirected(path).c_str(), flags, mode);
}

STANDIN_EXPORT int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = pps::ModeArgument(flags, args);
    va_end(args);
    if (pps::IsDevicePath(path)) return pps::OpenDevice(path, flags);
    static const auto kReal = pps::Next<int (*)(int, const char*, int, ...)>("openat");
    return kReal(dir, pps::Redirected(path).c_str(), flags, mode);
}

STANDIN_EXPORT int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = pps::ModeArgument(flags, args);
    va_end(args);
    if (pps::IsDevicePath(path)) return pps::OpenDevice(path, flags);
    static const auto kReal = pps::Next<int (*)(int, const char*, int, ...)>("openat64");
    return kReal(dir, pps::Redirected(path).c_str(), flags, mode);
}

STANDIN_EXPORT FILE* fopen(const char* path, const char* mode) {
    static const auto kReal = pps::Next<FILE* (*)(const char*, const char*)>("fopen");
    return kReal(pps::Redirected(path).c_str(), mode);
}

STANDIN_EXPORT FILE* fopen64(const char* path, const char* mode) {
    static const auto kReal = pps::Next<FILE* (*)(const char*, const char*)>("fopen64");
    return kReal(pps::Redirected(path).c_str(), mode);
}

STANDIN_EXPORT DIR* opendir(const char* path) {
    static const auto kReal = pps::Next<DIR* (*)(const char*)>("opendir");
    return kReal(pps::Redirected(path).c_str());
}

// A claim still held is released before the entry is erased, just as a close releases it in ppdev.
// The real close then runs for every descriptor, intercepted or not.
STANDIN_EXPORT int close(int fd) {
    {
        std::lock_guard lock(pps::gMutex);
        const auto it = pps::Descriptors().find(fd);
        if (it != pps::Descriptors().end()) {
            if (it->second.claimed) it->second.port->Release();
            pps::Descriptors().erase(it);
            pps::NoteLocked("close");
        }
    }
    static const auto kReal = pps::Next<int (*)(int)>("close");
    return kReal(fd);
}

// The third argument is always read as a pointer. Descriptors from OpenDevice are answered by
// Request, which turns a nonzero result into errno and -1. All other descriptors get the real
// ioctl with the same pointer.
STANDIN_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    {
        std::lock_guard lock(pps::gMutex);
        const auto it = pps::Descriptors().find(fd);
        if (it != pps::Descriptors().end()) {
            const int error = pps::Request(it->second, request, arg);
            if (error == 0) return 0;
            errno = error;
            return -1;
        }
    }
    static const auto kReal = pps::Next<int (*)(int, unsigned long, ...)>("ioctl");
    return kReal(fd, request, arg);
}

}  // extern "C"
