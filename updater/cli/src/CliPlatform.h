// What ketrionflash-cli needs of the operating system, kept in one file per platform: signals
// that end a run, a closed output pipe that must not end it and the terminal's width (the run
// record's file is RecordTarget).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace ketrion::cli {

// Ctrl+C, SIGTERM and SIGHUP set the flag; the run then closes the adapter and exits.
void InstallInterruptHandlers(std::atomic<bool>& interrupted);
// Writes to a closed pipe (`| head`) fail with an error instead of ending the process.
void IgnoreBrokenPipe();
// The C run-time's error number of a failed write to standard output, for the message; a pipe
// whose reader has gone is EPIPE on every system.
int OutputWriteError(int error);
// True when standard error is a terminal (the progress bar is drawn there).
bool StderrIsTerminal();
// Columns of the terminal on standard error; 0 when unknown.
std::size_t TerminalColumns();
// The width a terminal that does not report its own gives in COLUMNS (TerminalColumns' fallback
// on every system); 0 when unset or out of range.
inline std::size_t ColumnsFromEnvironment() {
    if (const char* columns = std::getenv("COLUMNS")) {
        const long n = std::strtol(columns, nullptr, 10);
        if (n > 0 && n < 10000) return static_cast<std::size_t>(n);
    }
    return 0;
}

// While it lives, whatever is written to standard output (the driver's close report included)
// goes to standard error, so that a document for a program can later stand alone on standard
// output. Restore() (or the end of its life) brings standard output back.
class StdoutDiversion {
public:
    StdoutDiversion();
    ~StdoutDiversion();
    StdoutDiversion(const StdoutDiversion&) = delete;
    StdoutDiversion& operator=(const StdoutDiversion&) = delete;
    void Restore();

private:
    int m_saved = -1;
};

}  // namespace ketrion::cli
