// Progress bar, progress lines and status output of the CLI.
#include "CliConsole.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CliPlatform.h"

namespace ketrion::cli {
namespace {

// The bar's inner width is capped at 40 columns. A bar narrower than kMinBarWidth is not drawn;
// the figures are shown alone. kDefaultColumns is used when the width of the terminal is unknown.
constexpr std::size_t kMaxBarWidth = 40;
constexpr std::size_t kMinBarWidth = 5;
constexpr std::size_t kDefaultColumns = 80;

// Integer division rounds down, and the result is capped at 100 when done exceeds total. For
// example, 1 of 3 gives 33, and a total of 0 gives 0.
std::size_t Percent(std::size_t done, std::size_t total) {
    if (total == 0) return 0;
    return std::min<std::size_t>(100, done * 100 / total);
}

std::string PercentText(std::size_t done, std::size_t total) {
    std::string pct = std::to_string(Percent(done, total)) + "%";
    // Pads the text on the left to 4 characters, so "5%" becomes "  5%" and "100%" stays as it is,
    // which keeps the columns still as the value grows.
    return std::string(4 - std::min<std::size_t>(4, pct.size()), ' ') + pct;
}

std::string RecordsText(std::size_t done, std::size_t total) {
    // done is clamped to total, so the count never reads like 11/10.
    return std::to_string(std::min(done, total)) + "/" + std::to_string(total) +
           (total == 1 ? " record" : " records");
}

}  // namespace

std::string CountOf(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string FormatProgressBar(std::size_t done, std::size_t total, std::size_t width) {
    // The number of '#' marks is in proportion to done. For example, done 5, total 10, width 20
    // gives 10 '#' and 10 '-'.
    const std::size_t filled = total == 0 ? 0 : std::min(width, done * width / total);
    std::string bar;
    bar.reserve(width + 32);
    bar.append(1, '[').append(filled, '#').append(width - filled, '-').append("] ");
    bar += PercentText(done, total) + "  " + RecordsText(done, total);
    return bar;
}

std::string FitProgressBar(std::size_t done, std::size_t total, std::size_t columns) {
    // For 80 columns, 79 are usable. With the figures " 50%  5/10 records" (18 characters), the
    // width is min(40, 79-18-3) = 40. At 20 columns, 19 < 18+3+5, so only the figures are shown,
    // cut to 19 characters.
    const std::size_t usable = (columns == 0 ? kDefaultColumns : columns) - 1;  // the last column would wrap
    const std::string figures = PercentText(done, total) + "  " + RecordsText(done, total);
    const std::size_t frame = 3;  // "[", "] "
    if (usable < figures.size() + frame + kMinBarWidth) return figures.substr(0, usable);
    return FormatProgressBar(done, total, std::min(kMaxBarWidth, usable - figures.size() - frame));
}

std::string FormatProgressLine(std::size_t done, std::size_t total) {
    return "progress: " + RecordsText(done, total) + " (" + std::to_string(Percent(done, total)) + "%)";
}

CliConsole::CliConsole(std::ostream& out, std::ostream& err, bool terminal, std::size_t columns)
    : m_out(out), m_err(err), m_terminal(terminal), m_columns(columns) {}

// "\r\033[K" returns to the first column and erases the line. Callers already hold m_mutex, as the
// Locked suffix says.
void CliConsole::ClearBarLocked() {
    if (!m_barShown) return;
    m_err << "\r\033[K" << std::flush;
    m_barShown = false;
}

void CliConsole::ReportOutputFailureLocked(int error) {
    m_outFailed = true;
    m_err << "ketrionflash-cli: cannot write to standard output ("
          << (error != 0 ? std::strerror(error) : "write failed")
          << "); further status lines are dropped, the run goes on\n"
          << std::flush;
}

void CliConsole::Line(std::string_view text) {
    std::lock_guard lock(m_mutex);
    ClearBarLocked();
    if (!m_outFailed) {
        // errno is reset first so that a value left over from an earlier call is not reported as
        // the cause of this write failure.
        errno = 0;
        m_out << text << '\n' << std::flush;
        if (!m_out) ReportOutputFailureLocked(OutputWriteError(errno));
    }
    // Once the status line is written, the last bar is drawn again below it, so the bar stays at
    // the bottom of the terminal.
    if (m_terminal && !m_lastBar.empty()) {
        m_err << m_lastBar << std::flush;
        m_barShown = true;
    }
}

void CliConsole::Error(std::string_view text) {
    std::lock_guard lock(m_mutex);
    ClearBarLocked();
    m_err << "ketrionflash-cli: " << text << '\n' << std::flush;
}

void CliConsole::Detail(std::string_view text) {
    std::lock_guard lock(m_mutex);
    ClearBarLocked();
    m_err << "  " << text << '\n' << std::flush;
}

void CliConsole::Progress(std::size_t done, std::size_t total) {
    std::lock_guard lock(m_mutex);
    if (m_terminal) {
        std::string bar = FitProgressBar(done, total, m_columns);
        // The same bar that is still on screen is not written again, which saves terminal writes
        // on the many calls that do not move the bar.
        if (bar == m_lastBar && m_barShown) return;
        m_lastBar = bar;
        m_err << '\r' << bar << "\033[K" << std::flush;
        m_barShown = true;
        return;
    }
    // Without a terminal a line per tenth keeps logs short but still shows movement.
    const int decile = static_cast<int>(Percent(done, total) / 10);
    // m_lastDecile starts at -1, so the first call prints a line even at 0%. Any change of tenth
    // prints, including a drop.
    if (decile == m_lastDecile) return;
    m_lastDecile = decile;
    m_err << FormatProgressLine(done, total) << '\n' << std::flush;
}

void CliConsole::ClearProgress() {
    std::lock_guard lock(m_mutex);
    ClearBarLocked();
    // Clearing m_lastBar stops Line from drawing the bar again until the next Progress call.
    m_lastBar.clear();
}

void CliConsole::EndProgress() {
    std::lock_guard lock(m_mutex);
    // A newline after a shown bar keeps it on its own line. m_lastDecile is not reset here.
    if (m_barShown) m_err << '\n' << std::flush;
    m_barShown = false;
    m_lastBar.clear();
}

bool CliConsole::OutputFailed() const {
    std::lock_guard lock(m_mutex);
    return m_outFailed;
}

}  // namespace ketrion::cli
