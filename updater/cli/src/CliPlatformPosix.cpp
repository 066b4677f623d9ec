// POSIX side of the CLI's platform needs.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "CliPlatform.h"

namespace ketrion::cli {
namespace {

// The signal handler reaches the run's flag only through this pointer. It stays null until
// InstallInterruptHandlers, so a signal that arrives earlier sets nothing.
std::atomic<bool>* g_interrupted = nullptr;

extern "C" void OnInterrupt(int) {
    if (g_interrupted) g_interrupted->store(true);
}

}  // namespace

void InstallInterruptHandlers(std::atomic<bool>& interrupted) {
    g_interrupted = &interrupted;
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // sa_flags stays zero, so SA_RESTART is not set. A blocking call that one of these signals
    // interrupts may therefore fail with EINTR instead of resuming.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

void IgnoreBrokenPipe() {
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

// On POSIX, errno already reports a pipe whose reader has gone as EPIPE, so the number passes
// through unchanged.
int OutputWriteError(int error) { return error; }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t TerminalColumns() {
    struct winsize size{};
    // A failed ioctl, for example when standard error is a pipe, or a reported width of zero falls
    // back to COLUMNS.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return ColumnsFromEnvironment();
}

StdoutDiversion::StdoutDiversion() {
    std::cout.flush();
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    // The dup keeps the real standard output open under a new descriptor. If the redirection then
    // fails, that copy is closed, and m_saved of -1 makes Restore do nothing.
    if (m_saved >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(m_saved);
        m_saved = -1;
    }
}

StdoutDiversion::~StdoutDiversion() { Restore(); }

void StdoutDiversion::Restore() {
    if (m_saved < 0) return;
    // Flushing first sends text still buffered during the diversion to standard error, not to the
    // restored standard output.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    m_saved = -1;
}

}  // namespace ketrion::cli
