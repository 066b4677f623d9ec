// The request-outcome report that closing a FENTRA adapter prints on standard output.
#pragma once

#include <cstdint>
#include <string>

namespace fentra {

std::string CloseReport(uint32_t timeouts, uint32_t answers, uint32_t readErrors, uint32_t writeErrors);

}  // namespace fentra
