// Progress bar, progress lines and status output of the CLI.
#include "CliConsole.h"

#include <algorithm>

namespace ketrion::cli {
namespace {

// Inner width of the drawn bar: 40 marks between the brackets.
constexpr std::size_t kBarWidth = 40;

// Whole percent, rounded down and capped at 100. A total of 0 gives 0, so nothing divides by zero.
// For example, 7 of 9 records gives 700 / 9 = 77.
std::size_t Percent(std::size_t done, std::size_t total) {
    if (total == 0) return 0;
    return std::min<std::size_t>(100, done * 100 / total);
}

}  // namespace

// The filled part is rounded down, so done 5, total 10, width 40 gives 20 '#' and 20 '-'. The
// percent is right-aligned in four characters so the count after it does not shift as digits grow.
// A done above total is shown as total.
std::string FormatProgressBar(std::size_t done, std::size_t total, std::size_t width) {
    const std::size_t filled = total == 0 ? 0 : std::min(width, done * width / total);
    std::string bar;
    bar.reserve(width + 32);
    bar.append(1, '[').append(filled, '#').append(width - filled, '-').append("] ");
    std::string pct = std::to_string(Percent(done, total)) + "%";
    bar += std::string(4 - std::min<std::size_t>(4, pct.size()), ' ') + pct;
    bar += "  " + std::to_string(std::min(done, total)) + "/" + std::to_string(total) + " records";
    return bar;
}

std::string FormatProgressLine(std::size_t done, std::size_t total) {
    return "progress: " + std::to_string(std::min(done, total)) + "/" + std::to_string(total) +
           " records (" + std::to_string(Percent(done, total)) + "%)";
}

CliConsole::CliConsole(std::ostream& out, std::ostream& err, bool terminal)
    : m_out(out), m_err(err), m_terminal(terminal) {}

// Moves the cursor to the line start and erases to the line end, so the next text starts on a
// clean line. The caller must already hold m_mutex.
void CliConsole::ClearBarLocked() {
    if (!m_barShown) return;
    m_err << "\r\033[K" << std::flush;
    m_barShown = false;
}

// The status line goes to standard output, and the remembered bar is then redrawn on standard
// error so it stays below the text on a terminal.
void CliConsole::Line(std::string_view text) {
    std::lock_guard lock(m_mutex);
    ClearBarLocked();
    m_out << text << '\n' << std::flush;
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

// On a terminal the bar is redrawn in place with a carriage return, skipped only when its text is
// unchanged and still visible. Otherwise a line is written each time the tens digit of the percent
// changes; m_lastDecile starts at -1, so the first call always prints.
void CliConsole::Progress(std::size_t done, std::size_t total) {
    std::lock_guard lock(m_mutex);
    if (m_terminal) {
        std::string bar = FormatProgressBar(done, total, kBarWidth);
        if (bar == m_lastBar && m_barShown) return;
        m_lastBar = bar;
        m_err << '\r' << bar << "\033[K" << std::flush;
        m_barShown = true;
        return;
    }
    // Without a terminal a line per tenth keeps logs short but still shows movement.
    const int decile = static_cast<int>(Percent(done, total) / 10);
    if (decile == m_lastDecile) return;
    m_lastDecile = decile;
    m_err << FormatProgressLine(done, total) << '\n' << std::flush;
}

// The newline leaves the bar on its own line. Clearing m_lastBar stops Line from redrawing it and
// makes the next Progress draw afresh.
void CliConsole::EndProgress() {
    std::lock_guard lock(m_mutex);
    if (m_barShown) m_err << '\n' << std::flush;
    m_barShown = false;
    m_lastBar.clear();
}

}  // namespace ketrion::cli
