// A program started on this process's console, for Windows tests of console behaviour (control
// events, console input): standard output and error come back through one pipe, standard input
// is a given handle (the console's own input, say) or a pipe the test types into.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <string>

namespace nuvo::test_support {

class ConsoleChild {
public:
    // `arguments` follow the program's quoted full path on its command line.
    ConsoleChild(const std::string& program, const std::string& arguments, HANDLE input = nullptr);
    ~ConsoleChild();  // a program still running is ended
    ConsoleChild(const ConsoleChild&) = delete;
    ConsoleChild& operator=(const ConsoleChild&) = delete;

    bool Started() const { return process_ != nullptr; }
    const std::string& Shown() const { return shown_; }  // output so far, line ends as "\n"

    // Writes to the program's standard input (only when no input handle was given).
    void Type(const std::string& keys);
    // Reads output until `text` has been shown (anywhere so far) or the limit has passed.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The exit code, or -1 when the program has not ended within the limit.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    HANDLE process_ = nullptr;
    HANDLE in_ = nullptr;
    HANDLE out_ = nullptr;
    std::string shown_;
};

}  // namespace nuvo::test_support
