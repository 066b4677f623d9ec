// The port operations on the installed backend, and the backend hook.
#include "nuvarolink/PortIo.h"

#include "parport/portio/SystemBackend.h"

#include <mutex>

namespace nuvaro::portio {
namespace {

std::mutex gMutex;
std::shared_ptr<PortIoBackend> gInstalled;  // null: the system's backend
std::shared_ptr<PortIoBackend> gActive;     // the backend of the port in use, between init and shutdown

// The driver calls these under its SPI lock; the copy keeps the backend alive across a
// concurrent InstallBackend.
std::shared_ptr<PortIoBackend> Active() {
    std::lock_guard lock(gMutex);
    return gActive;
}

}  // namespace

std::shared_ptr<PortIoBackend> InstallBackend(std::shared_ptr<PortIoBackend> backend) {
    std::lock_guard lock(gMutex);
    auto previous = std::move(gInstalled);
    gInstalled = std::move(backend);
    return previous;
}

bool InitializeWinIo(uint16_t base) {
    std::shared_ptr<PortIoBackend> backend;
    {
        std::lock_guard lock(gMutex);
        if (gActive) return false;  // one port at a time
        backend = gInstalled ? gInstalled : MakeSystemBackend();
    }
    if (!backend->Initialize(base)) return false;
    std::lock_guard lock(gMutex);
    gActive = std::move(backend);
    return true;
}

void ShutdownWinIo() {
    std::shared_ptr<PortIoBackend> backend;
    {
        std::lock_guard lock(gMutex);
        backend = std::move(gActive);
    }
    if (backend) backend->Shutdown();
}

bool SetPortVal(uint16_t port, uint32_t value, uint8_t size) {
    auto backend = Active();
    if (!backend || size != 1) return false;
    backend->Write(port, static_cast<uint8_t>(value));
    return true;
}

bool GetPortVal(uint16_t port, uint32_t* value, uint8_t size) {
    auto backend = Active();
    if (!backend || size != 1 || value == nullptr) return false;
    *value = (*value & ~uint32_t{0xFF}) | backend->Read(port);
    return true;
}

bool SetPortBlockVal(uint16_t port, const uint32_t* values, uint8_t size, uint32_t count) {
    auto backend = Active();
    if (!backend || size != 1 || (values == nullptr && count != 0)) return false;
    backend->WriteBlock(port, values, count);
    return true;
}

bool Special_8xSetSetGetPortVal(uint16_t port, SetSetGet (*steps)[8], uint8_t size) {
    auto backend = Active();
    if (!backend || size != 1 || steps == nullptr) return false;
    backend->SetSetGet8(port, *steps);
    return true;
}

}  // namespace nuvaro::portio
