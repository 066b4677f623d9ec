// POSIX side of the CLI's platform needs.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "CliPlatform.h"

namespace ketrion::cli {
namespace {

// Set by InstallInterruptHandlers before any handler is installed; the handler does nothing but
// store true through it.
std::atomic<bool>* g_interrupted = nullptr;

extern "C" void OnInterrupt(int) {
    if (g_interrupted) g_interrupted->store(true);
}

}  // namespace

void InstallInterruptHandlers(std::atomic<bool>& interrupted) {
    g_interrupted = &interrupted;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // sa_flags stays zero, so SA_RESTART is not set. Blocking calls cut short by these signals
    // fail with EINTR instead of resuming.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

void IgnoreBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// Asks the terminal driver first. When standard error is no terminal or reports zero columns, it
// falls back to COLUMNS if that holds 1 to 9999, and otherwise returns 0.
std::size_t TerminalColumns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const long n = std::strtol(columns, nullptr, 10);
        if (n > 0 && n < 10000) return static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace ketrion::cli
