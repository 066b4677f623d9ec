// What ketrionflash-cli needs of the operating system, kept in one file per platform: signals
// that end a run, a closed output pipe that must not end it, and the terminal's width.
#pragma once

#include <atomic>
#include <cstddef>

namespace ketrion::cli {

// Ctrl+C, SIGTERM and SIGHUP set the flag; the run then closes the adapter and exits.
void InstallInterruptHandlers(std::atomic<bool>& interrupted);
// Writes to a closed pipe (`| head`) fail with an error instead of ending the process.
void IgnoreBrokenPipe();
// True when standard error is a terminal (the progress bar is drawn there).
bool StderrIsTerminal();
// Columns of the terminal on standard error; 0 when unknown.
std::size_t TerminalColumns();

}  // namespace ketrion::cli
