// The backend the D2XX layer falls back to when none is installed: the one for real adapters on
// the system being built for (LibFtdiBackend.cpp on Linux, D2xxDllBackend.cpp on Windows).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nuvarolink/D2xx.h"

namespace nuvaro::d2xx {

std::shared_ptr<D2xxBackend> MakeSystemBackend();

// Why the backend in use cannot reach any device, or empty (D2xx.cpp).
std::string CurrentBackendProblem();

// The vendor's D2XX library loaded at run time from the first of `libraries` that loads (names
// are looked for beside the program and in the system folder only; a full path is taken as
// given). Windows only.
std::shared_ptr<D2xxBackend> MakeD2xxDllBackend(const std::vector<std::string>& libraries);

}  // namespace nuvaro::d2xx
