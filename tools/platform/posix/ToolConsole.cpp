// Stop requests by signal, and standard-output diversion by descriptor, on POSIX systems.
#include "platform/ToolConsole.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace nuvaro::tools::platform {
namespace {

// Set by CatchStopRequests. The handler only stores into the atomic it points to.
std::atomic<bool>* gStopFlag = nullptr;

extern "C" void OnStopRequest(int) {
    if (gStopFlag != nullptr) gStopFlag->store(true);
}

}  // namespace

void CatchStopRequests(std::atomic<bool>& flag) {
    gStopFlag = &flag;
    std::signal(SIGINT, OnStopRequest);
    std::signal(SIGTERM, OnStopRequest);
    std::signal(SIGHUP, OnStopRequest);
    // Ignoring SIGPIPE makes a write to a closed pipe fail with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

StdoutToStderr::StdoutToStderr() {
    std::fflush(stdout);
    // Keeps a copy of standard output so the destructor can put it back.
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

StdoutToStderr::~StdoutToStderr() {
    // Flushed before the restore so diverted output still goes to standard error. With no saved
    // copy, nothing is restored.
    std::fflush(stdout);
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
}

}  // namespace nuvaro::tools::platform
