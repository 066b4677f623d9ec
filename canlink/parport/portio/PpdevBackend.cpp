// Real parallel ports through Linux ppdev (/dev/parportN): the port is claimed exclusively for
// the time it is in use, the data register written and read with PPWDATA/PPRDATA, the status
// register (where the adapter's serial output arrives on nAck, bit 6) read with PPRSTATUS.
// Raw port I/O (ioperm) would need root and bypass the kernel's arbitration, so it is not used.
#include "nuvarolink/PortIo.h"
#include "parport/portio/PpdevBackend.h"
#include "parport/portio/SystemBackend.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace nuvaro::portio {
namespace {

constexpr uint16_t kLpt1 = 0x378;
constexpr uint16_t kLpt2 = 0x278;
constexpr const char* kDeviceOverride = "NUVARO_PARPORT_DEVICE";
constexpr const char* kProcParport = "/proc/sys/dev/parport";

#if defined(__linux__)
class PpdevBackend final : public PortIoBackend {
public:
    ~PpdevBackend() override { Shutdown(); }

    bool Initialize(uint16_t base) override {
        Shutdown();
        const std::string device = PpdevDeviceFor(base);
        if (device.empty()) return false;
        const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        int forward = 0;
        // Exclusive: a printer driver sharing the port would interleave its own line changes.
        if (::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
            ::close(fd);
            return false;
        }
        if (::ioctl(fd, PPDATADIR, &forward) != 0) {
            ::ioctl(fd, PPRELEASE);
            ::close(fd);
            return false;
        }
        fd_ = fd;
        base_ = base;
        return true;
    }

    void Shutdown() override {
        if (fd_ < 0) return;
        ::ioctl(fd_, PPRELEASE);
        ::close(fd_);
        fd_ = -1;
    }

    void Write(uint16_t port, uint8_t value) override {
        if (fd_ < 0 || port != base_) return;  // only the data register is written
        ::ioctl(fd_, PPWDATA, &value);
    }

    uint8_t Read(uint16_t port) override {
        unsigned char value = 0xFF;
        if (fd_ < 0) return value;
        if (port == base_) {
            ::ioctl(fd_, PPRDATA, &value);
        } else if (port == base_ + 1) {
            ::ioctl(fd_, PPRSTATUS, &value);
        }
        return value;
    }

private:
    int fd_ = -1;
    uint16_t base_ = 0;
};
#else
// No ppdev on this system: every port is unavailable.
class PpdevBackend final : public PortIoBackend {
public:
    bool Initialize(uint16_t) override { return false; }
    void Shutdown() override {}
    void Write(uint16_t, uint8_t) override {}
    uint8_t Read(uint16_t) override { return 0xFF; }
};
#endif

}  // namespace

std::string PpdevDeviceFor(uint16_t base) {
    if (const char* override = std::getenv(kDeviceOverride); override != nullptr && *override) {
        return override;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kProcParport, ec)) {
        std::ifstream file(entry.path() / "base-addr");
        unsigned long first = 0;
        if (file >> first && first == base) return "/dev/" + entry.path().filename().string();
    }
    if (base == kLpt1) return "/dev/parport0";
    if (base == kLpt2) return "/dev/parport1";
    return {};
}

std::shared_ptr<PortIoBackend> MakePpdevBackend() { return std::make_shared<PpdevBackend>(); }

std::shared_ptr<PortIoBackend> MakeSystemBackend() { return MakePpdevBackend(); }

}  // namespace nuvaro::portio
