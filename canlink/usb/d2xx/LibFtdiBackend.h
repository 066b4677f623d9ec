// The Linux D2XX backend over libftdi1, built only for Linux; exported for tools and tests there.
#pragma once

#include <memory>

#include "nuvarolink/D2xx.h"

namespace nuvaro::d2xx {

NUVARO_API std::shared_ptr<D2xxBackend> MakeLibFtdiBackend();

}  // namespace nuvaro::d2xx
