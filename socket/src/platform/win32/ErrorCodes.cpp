// Windows Sockets already reports the codes that callers of this library compare
// ("WSAGetLastError=%d"), so they pass through unchanged. The last error is still kept per thread
// here rather than read back from the system, because any other system call between a failure
// and its report would overwrite the system's own value.
#include "platform/Sockets.h"

namespace nuvo_net::platform {
namespace {

thread_local int lastError = 0;

}  // namespace

int MapSystemError(int systemError) { return systemError; }

int LastError() { return lastError; }

void SetLastError(int code) { lastError = code; }

}  // namespace nuvo_net::platform
