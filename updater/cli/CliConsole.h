// What ketrionflash-cli shows: status lines (its own and the driver's) on standard output, and
// progress and errors on standard error: a bar on a terminal, plain lines otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace ketrion::cli {

// "[##########----------]  50%  5/10 records" for a bar of the given inner width.
std::string FormatProgressBar(std::size_t done, std::size_t total, std::size_t width);
// "progress: 5/10 records (50%)".
std::string FormatProgressLine(std::size_t done, std::size_t total);

class CliConsole {
public:
    CliConsole(std::ostream& out, std::ostream& err, bool terminal);

    // Callable from any thread (driver texts arrive on its service threads).
    void Line(std::string_view text);
    void Error(std::string_view text);
    void Progress(std::size_t done, std::size_t total);
    // Leaves the bar on its own finished line.
    void EndProgress();

private:
    void ClearBarLocked();

    std::mutex m_mutex;
    std::ostream& m_out;
    std::ostream& m_err;
    bool m_terminal;
    bool m_barShown = false;
    std::string m_lastBar;
    int m_lastDecile = -1;
};

}  // namespace ketrion::cli
