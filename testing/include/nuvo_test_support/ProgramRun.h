// Runs one of the project's programs as a user would from a shell, for end-to-end tests:
// standard input empty, standard output and error caught as text, the exit code returned.
#pragma once

#include <chrono>
#include <string>

namespace nuvo::test_support {

struct ProgramResult {
    // -1: it could not start, a signal ended it (POSIX), or it ran for more than a minute and
    // was ended (Windows, where a hang under Wine would otherwise outlive the test).
    int exitCode = -1;
    std::string out;    // standard output, line ends as "\n"
    std::string err;    // standard error, line ends as "\n"
    std::chrono::milliseconds took{0};
};

// `args` is the rest of the command line, arguments separated by blanks (no quoting).
ProgramResult RunProgram(const std::string& program, const std::string& args);

// The same with standard output a pipe whose reader has gone before the program starts, so
// every write to it fails; `out` stays empty.
ProgramResult RunProgramIntoClosedPipe(const std::string& program, const std::string& args);

// This process's identifier, to make the names of scratch files unique between test programs.
unsigned long ProcessId();

}  // namespace nuvo::test_support
