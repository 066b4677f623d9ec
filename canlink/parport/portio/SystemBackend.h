// The port backend InitializeWinIo falls back to when none is installed: the one for real ports
// on the system being built for (PpdevBackend.cpp on Linux, WinIoDllBackend.cpp on Windows).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nuvarolink/PortIo.h"

namespace nuvaro::portio {

std::shared_ptr<PortIoBackend> MakeSystemBackend();

// A port I/O library loaded at run time from the first of `libraries` that loads and offers the
// port functions (names are looked for beside the program and in the system folder only; a full
// path is taken as given). Windows only.
std::shared_ptr<PortIoBackend> MakeWinIoDllBackend(const std::vector<std::string>& libraries);

}  // namespace nuvaro::portio
