// The system's side of ProgramRun: start a process with its standard streams set, wait for its end.
#pragma once

#include <string>

namespace nuvo::test_support::platform {

enum class Output { File, ClosedPipe };

// Runs "program args" with standard input empty and standard error into errPath; standard
// output into outPath, or into a pipe without reader. Returns the exit code, -1 when the
// program did not start or did not end by itself.
int RunProcess(const std::string& program, const std::string& args, Output output, const std::string& outPath,
               const std::string& errPath);

unsigned long CurrentProcessId();

}  // namespace nuvo::test_support::platform
