// The few services of the operating system the tools use themselves: stop requests (Ctrl+C,
// terminate, hang-up), a closed pipe, and keeping standard output for frames only.
#pragma once

#include <atomic>

namespace nuvaro::tools::platform {

// From now on a stop request sets flag instead of ending the process, and writing to a closed
// pipe fails with an error instead of killing the process.
void CatchStopRequests(std::atomic<bool>& flag);

// While it exists, what anything writes to standard output goes to standard error: a driver's
// own report must not end up among the frames of a log.
class StdoutToStderr {
public:
    StdoutToStderr();
    ~StdoutToStderr();
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

private:
    int saved_ = -1;
};

}  // namespace nuvaro::tools::platform
