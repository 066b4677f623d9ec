// The calling thread's last error, the stand-in for the Windows thread error value.
#include "platform/Platform.h"

namespace nuvo_base::platform {
namespace {
thread_local std::uint32_t tLastError = kErrorSuccess;
}

std::uint32_t GetLastError() { return tLastError; }
void SetLastError(std::uint32_t code) { tLastError = code; }

}  // namespace nuvo_base::platform
