// Stop requests through the console's control handler (Ctrl+C, Ctrl+Break, a closed console
// window, log-off, shut-down), and standard-output diversion by C run-time descriptor, on Windows.
// A closed pipe raises nothing here: the write simply fails.
#include "platform/ToolConsole.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

namespace nuvaro::tools::platform {
namespace {

std::atomic<bool>* gStopFlag = nullptr;

// The system ends the process once the handler returns from a close, log-off or shut-down event
// (after 5 s at the latest); this long the tool may take to close its adapter. main's return ends
// the process, and this wait with it, as soon as the tool is done.
constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (gStopFlag == nullptr) return FALSE;
    gStopFlag->store(true);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(kCloseGraceMs);
    return TRUE;
}

}  // namespace

void CatchStopRequests(std::atomic<bool>& flag) {
    gStopFlag = &flag;
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// _dup2 onto descriptor 1 also sets the process's standard output handle, so writes through
// either follow the diversion.
StdoutToStderr::StdoutToStderr() {
    std::fflush(stdout);
    saved_ = ::_dup(_fileno(stdout));
    if (saved_ >= 0) ::_dup2(_fileno(stderr), _fileno(stdout));
}

StdoutToStderr::~StdoutToStderr() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    ::_dup2(saved_, _fileno(stdout));
    ::_close(saved_);
}

}  // namespace nuvaro::tools::platform
