// Stop requests and standard-output diversion with the C run-time of the system.
#include "platform/ToolConsole.h"

#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
// Picks the descriptor functions of the Windows C run-time or of POSIX under one set of names.
#define NUVARO_DUP _dup
#define NUVARO_DUP2 _dup2
#define NUVARO_CLOSE _close
#else
#include <unistd.h>
#define NUVARO_DUP dup
#define NUVARO_DUP2 dup2
#define NUVARO_CLOSE close
#endif

namespace nuvaro::tools::platform {
namespace {

// The flag the stop handler sets. It stays null until CatchStopRequests, and the handler does
// nothing while it is null.
std::atomic<bool>* gStopFlag = nullptr;

extern "C" void OnStopRequest(int) {
    if (gStopFlag != nullptr) gStopFlag->store(true);
}

constexpr int kStdout = 1;
constexpr int kStderr = 2;

}  // namespace

void CatchStopRequests(std::atomic<bool>& flag) {
    gStopFlag = &flag;
    // SIGHUP and SIGPIPE are handled only where the system defines them.
    std::signal(SIGINT, OnStopRequest);
    std::signal(SIGTERM, OnStopRequest);
#if defined(SIGHUP)
    std::signal(SIGHUP, OnStopRequest);
#endif
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

StdoutToStderr::StdoutToStderr() {
    // Flushes buffered output first, so it still reaches the real standard output.
    std::fflush(stdout);
    saved_ = NUVARO_DUP(kStdout);
    // A failed dup leaves saved_ negative: nothing is diverted, and the destructor only flushes.
    if (saved_ >= 0) NUVARO_DUP2(kStderr, kStdout);
}

StdoutToStderr::~StdoutToStderr() {
    // Flushes what was written during the diversion to standard error before restoring the saved
    // descriptor.
    std::fflush(stdout);
    if (saved_ < 0) return;
    NUVARO_DUP2(saved_, kStdout);
    NUVARO_CLOSE(saved_);
}

}  // namespace nuvaro::tools::platform
