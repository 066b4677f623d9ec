// Scratch files for the caught output, and the timing of the run, shared by both systems.
#include "nuvo_test_support/ProgramRun.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ProgramProcess.h"

namespace nuvo::test_support {
namespace {

// Read as text: a Windows program's "\r\n" arrives as "\n", as on POSIX.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shared counter keeps names unique within the process; it is atomic, so parallel test threads
// never share a name. The process id keeps them unique across test programs, as in
// nuvo_program_4242_0_out.
std::filesystem::path Scratch(const char* stream) {
    static std::atomic<unsigned> counter{0};
    return std::filesystem::temp_directory_path() /
           ("nuvo_program_" + std::to_string(ProcessId()) + "_" + std::to_string(counter++) + "_" + stream);
}

// Both output files are read after the program has ended and then removed. The time covers the run
// only, not the reading. A file the program never got, such as out with a closed pipe, reads as an
// empty string.
ProgramResult Run(const std::string& program, const std::string& args, platform::Output output) {
    const auto outPath = Scratch("out"), errPath = Scratch("err");
    ProgramResult r;
    const auto start = std::chrono::steady_clock::now();
    r.exitCode = platform::RunProcess(program, args, output, outPath.string(), errPath.string());
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    // Removal errors are swallowed, so a file that was never created does not turn into an
    // exception.
    std::error_code ignored;
    std::filesystem::remove(outPath, ignored);
    std::filesystem::remove(errPath, ignored);
    return r;
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::string& args) {
    return Run(program, args, platform::Output::File);
}

ProgramResult RunProgramIntoClosedPipe(const std::string& program, const std::string& args) {
    return Run(program, args, platform::Output::ClosedPipe);
}

unsigned long ProcessId() { return platform::CurrentProcessId(); }

}  // namespace nuvo::test_support
