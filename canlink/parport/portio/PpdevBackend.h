// The Linux port backend over ppdev, built only for Linux; exported for tools and tests there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nuvarolink/PortIo.h"

namespace nuvaro::portio {

NUVARO_API std::shared_ptr<PortIoBackend> MakePpdevBackend();

// The ppdev device for a data-register address: $NUVARO_PARPORT_DEVICE if set, else the
// /dev/parportN whose /proc/sys/dev/parport/parportN/base-addr starts with the address, else
// parport0 for 0x378 and parport1 for 0x278; empty when nothing matches.
NUVARO_API std::string PpdevDeviceFor(uint16_t base);

}  // namespace nuvaro::portio
