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
// The same, fitted into a terminal of `columns` columns (0: unknown, taken as 80) so that it
// never wraps; very narrow terminals get the figures alone.
std::string FitProgressBar(std::size_t done, std::size_t total, std::size_t columns);
// "progress: 5/10 records (50%)".
std::string FormatProgressLine(std::size_t done, std::size_t total);
// "1 word", "2 words".
std::string CountOf(std::size_t n, std::string_view one, std::string_view many);

class CliConsole {
public:
    // columns: width of the terminal on `err` (0: unknown); only used when `terminal` is set.
    CliConsole(std::ostream& out, std::ostream& err, bool terminal, std::size_t columns = 0);

    // Callable from any thread (driver texts arrive on its service threads). A failed write to
    // `out` (a closed pipe) is reported once on `err`; the run goes on without status lines.
    void Line(std::string_view text);
    // "ketrionflash-cli: text" on `err`.
    void Error(std::string_view text);
    // An indented detail of the error or warning before it, on `err`.
    void Detail(std::string_view text);
    void Progress(std::size_t done, std::size_t total);
    // Takes the bar off the terminal before output the console does not write itself.
    void ClearProgress();
    // Leaves the bar on its own finished line.
    void EndProgress();
    bool OutputFailed() const;

private:
    void ClearBarLocked();
    void ReportOutputFailureLocked(int error);

    mutable std::mutex m_mutex;
    std::ostream& m_out;
    std::ostream& m_err;
    bool m_terminal;
    std::size_t m_columns;
    bool m_barShown = false;
    bool m_outFailed = false;
    std::string m_lastBar;
    int m_lastDecile = -1;
};

}  // namespace ketrion::cli
