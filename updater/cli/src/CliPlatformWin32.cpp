// Windows side of the CLI's platform needs: a console control handler for Ctrl+C, Ctrl+Break and
// a closed console window; the console's own mode for the progress bar's escape codes.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "CliPlatform.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace ketrion::cli {
namespace {

std::atomic<bool>* g_interrupted = nullptr;

// The system ends the process once the handler returns from a close, log-off or shut-down event
// (and after 5 s at the latest); this long the run may take to close the adapter. main's return
// ends the process, and this wait with it, as soon as the run is done.
constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (g_interrupted == nullptr) return FALSE;
    g_interrupted->store(true);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(kCloseGraceMs);
    return TRUE;
}

HANDLE StderrHandle() {
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// The console keeps a mode after the program has ended; the one found at start is put back.
class ConsoleModeRestore {
public:
    void Remember(HANDLE console, DWORD mode) {
        if (m_console != nullptr) return;
        m_console = console;
        m_mode = mode;
    }
    ~ConsoleModeRestore() {
        if (m_console != nullptr) ::SetConsoleMode(m_console, m_mode);
    }

private:
    HANDLE m_console = nullptr;
    DWORD m_mode = 0;
};

ConsoleModeRestore g_stderrMode;

}  // namespace

void InstallInterruptHandlers(std::atomic<bool>& interrupted) {
    g_interrupted = &interrupted;
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Windows raises no signal for a closed pipe: the write fails with an error by itself.
void IgnoreBrokenPipe() {}

// Windows' C run-time calls a write into a pipe without reader an invalid argument; the system's
// own error, kept beside errno, says what happened.
int OutputWriteError(int error) {
    if (error == EINVAL && (_doserrno == ERROR_NO_DATA || _doserrno == ERROR_BROKEN_PIPE)) return EPIPE;
    return error;
}

// A console counts as a terminal only if it takes the bar's escape codes; older consoles get
// the plain progress lines.
bool StderrIsTerminal() {
    const HANDLE err = StderrHandle();
    DWORD mode = 0;
    if (err == nullptr || !::GetConsoleMode(err, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    if (!::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    g_stderrMode.Remember(err, mode);
    return true;
}

std::size_t TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE err = StderrHandle();
    if (err != nullptr && ::GetConsoleScreenBufferInfo(err, &info) &&
        info.srWindow.Right > info.srWindow.Left)
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return ColumnsFromEnvironment();
}

// The C run-time's descriptor 1 and the process's standard output handle move together
// (_dup2 on descriptors 0 to 2 also sets the handle), so the libraries' writes follow either way.
StdoutDiversion::StdoutDiversion() {
    std::cout.flush();
    std::fflush(stdout);
    m_saved = ::_dup(_fileno(stdout));
    if (m_saved >= 0 && ::_dup2(_fileno(stderr), _fileno(stdout)) < 0) {
        ::_close(m_saved);
        m_saved = -1;
    }
}

StdoutDiversion::~StdoutDiversion() { Restore(); }

void StdoutDiversion::Restore() {
    if (m_saved < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    ::_dup2(m_saved, _fileno(stdout));
    ::_close(m_saved);
    m_saved = -1;
}

}  // namespace ketrion::cli
