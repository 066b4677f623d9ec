// The control side of the test-only ppdev interposer (standin-lib/ppdev/): a test program that
// links it has its open/ioctl/close of /dev/parportN answered from port models the test
// attaches, and its reads of /proc/sys/dev/parport taken from a folder the test fills.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define PPDEV_STANDIN_API __attribute__((visibility("default")))

namespace ppdev_standin {

// A PC parallel port's registers as the claiming process sees them.
class Port {
public:
    virtual ~Port() = default;
    virtual void Claim() {}
    virtual void Release() {}
    virtual void WriteData(uint8_t value) = 0;
    virtual uint8_t ReadData() = 0;
    virtual uint8_t ReadStatus() = 0;
};

// /dev/parportN paths without a port attached fail to open (ENOENT).
PPDEV_STANDIN_API void Attach(const std::string& device, std::shared_ptr<Port> port);
PPDEV_STANDIN_API void Detach(const std::string& device);
// While set, PPCLAIM fails with EBUSY (another driver holds the port).
PPDEV_STANDIN_API void SetHeldByAnotherDriver(const std::string& device, bool held);
// Paths under /proc/sys/dev/parport are read from `folder` instead ("" ends that).
PPDEV_STANDIN_API void SetProcFolder(const std::string& folder);
// The calls on /dev/parportN paths and their descriptors, as "open /dev/parport0", "PPEXCL",
// "PPCLAIM", "PPDATADIR 0", "PPWDATA 3C", "PPRSTATUS", "PPRDATA", "PPRELEASE", "close"; failed
// calls end in " -> ERRNO". Recorded between StartRecording and StopRecording only.
PPDEV_STANDIN_API void StartRecording();
PPDEV_STANDIN_API std::vector<std::string> StopRecording();
// Descriptors of /dev/parportN paths still open.
PPDEV_STANDIN_API int OpenDescriptors();

}  // namespace ppdev_standin
