// Per-device progress and the summary table of a run with several devices.
#include "DeviceBoard.h"

#include <algorithm>
#include <cstdio>

#include "CliConsole.h"

namespace ketrion::cli {
namespace {

constexpr std::size_t kDefaultColumns = 80;

// A total of 0 gives 0 instead of dividing by zero, and done beyond total is capped at 100. For
// example, 131 of 262 gives 50.
std::size_t Percent(std::size_t done, std::size_t total) {
    return total == 0 ? 0 : std::min<std::size_t>(100, done * 100 / total);
}

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// An empty state for a running device that is not preparing makes FormatDeviceBar leave out the
// suffix and its two spaces.
std::string StateText(const DeviceProgress& p) {
    if (p.finished) return std::string(DeviceResultName(p.result));
    return p.preparing ? "preparing" : "";
}

std::string ResultText(const DeviceRun& run) {
    std::string text(DeviceResultName(run.result));
    if (!run.message.empty()) text += ": " + run.message;
    return text;
}

}  // namespace

ExitCode ExitCodeFor(DeviceResult result) {
    switch (result) {
        case DeviceResult::kVerified: return kExitOk;
        case DeviceResult::kInterrupted: return kExitInterrupted;
        case DeviceResult::kAdapterError: return kExitAdapter;
        case DeviceResult::kNoAnswer: return kExitTimeout;
        case DeviceResult::kConnectionLost: return kExitConnectionLost;
        case DeviceResult::kUnplugged: return kExitUnplugged;
        case DeviceResult::kMemoryDiffers: return kExitVerifyFailed;
    }
    // Reached only by a value outside the enumerators listed in the switch.
    return kExitInternal;
}

std::string FormatDeviceBar(const DeviceProgress& p, std::size_t serialWidth, std::size_t columns) {
    // Example with columns 0: the width becomes 80, so usable is 79. With serial "FTSIM001" and
    // serialWidth 8, the prefix is 10 characters and "  preparing" is 11, so the bar gets 79 - 10
    // - 11 + 1 = 59. When prefix and suffix leave no room, no bar is drawn, and substr still cuts
    // the line to usable.
    const std::size_t usable = (columns == 0 ? kDefaultColumns : columns) - 1;  // the last column would wrap
    const std::string prefix = Padded(p.serial, serialWidth) + "  ";
    const std::string state = StateText(p);
    const std::string suffix = state.empty() ? "" : "  " + state;
    std::string line = prefix;
    if (usable > prefix.size() + suffix.size())
        line += FitProgressBar(p.recordsDone, p.recordsTotal, usable - prefix.size() - suffix.size() + 1);
    line += suffix;
    return line.substr(0, usable);
}

std::string FormatSummaryTable(const std::vector<DeviceRun>& runs) {
    // A gateway is named by address:port, not by a serial number.
    const bool allFentra =
        std::all_of(runs.begin(), runs.end(), [](const DeviceRun& r) { return r.family == "FENTRA"; });
    const std::vector<std::string> header = {allFentra ? "Serial" : "Adapter", "Words verified", "Time",
                                             "Result"};
    std::vector<std::vector<std::string>> rows;
    for (const DeviceRun& run : runs) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s",
                      std::chrono::duration<double>(run.end - run.start).count());
        rows.push_back({run.serial, std::to_string(run.wordsVerified) + "/" + std::to_string(run.wordsTotal),
                        seconds, ResultText(run)});
    }
    // Each column is as wide as the longest of its header and its cells.
    std::vector<std::size_t> width(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
        width[c] = header[c].size();
        for (const auto& row : rows) width[c] = std::max(width[c], row[c].size());
    }
    auto format = [&width](const std::vector<std::string>& row) {
        std::string line;
        // Every column but the last is padded and followed by two spaces. The last one is not
        // padded, so no line ends in spaces.
        for (std::size_t c = 0; c + 1 < row.size(); ++c) line += Padded(row[c], width[c]) + "  ";
        return line + row.back() + "\n";
    };
    std::string table = format(header);
    for (const auto& row : rows) table += format(row);
    return table;
}

DeviceBoard::DeviceBoard(std::ostream& out, std::ostream& err, bool terminal, std::size_t columns)
    : m_out(out), m_err(err), m_terminal(terminal), m_columns(columns) {}

void DeviceBoard::EraseLocked() {
    if (m_drawnLines == 0) return;
    // Up to the first bar, then clear everything below.
    m_err << "\033[" << m_drawnLines << "A\r\033[J" << std::flush;
    m_drawnLines = 0;
}

void DeviceBoard::DrawLocked() {
    std::size_t serialWidth = 0;
    for (const auto& d : m_devices) serialWidth = std::max(serialWidth, d.serial.size());
    // ESC[K clears whatever is left of a longer line drawn there before.
    for (const auto& d : m_devices) m_err << FormatDeviceBar(d, serialWidth, m_columns) << "\033[K\n";
    m_err << std::flush;
    m_drawnLines = m_devices.size();
}

// The status line is written in place of the bars, which are then drawn again below it. The mutex
// keeps driver threads and Show from interleaving their escape codes.
void DeviceBoard::Line(std::string_view text) {
    std::lock_guard lock(m_mutex);
    EraseLocked();
    m_out << text << '\n' << std::flush;
    if (m_terminal && !m_devices.empty()) DrawLocked();
}

void DeviceBoard::Error(std::string_view text) {
    std::lock_guard lock(m_mutex);
    EraseLocked();
    m_err << "ketrionflash-cli: " << text << '\n' << std::flush;
    if (m_terminal && !m_devices.empty()) DrawLocked();
}

void DeviceBoard::Show(const std::vector<DeviceProgress>& devices) {
    std::lock_guard lock(m_mutex);
    if (m_terminal) {
        EraseLocked();
        m_devices = devices;
        DrawLocked();
        return;
    }
    m_devices = devices;
    // resize keeps the state of devices already seen. A new device starts at -1, so its first Show
    // prints a line even at 0%.
    m_lastDecile.resize(devices.size(), -1);
    m_reportedEnd.resize(devices.size(), false);
    // Without a terminal a line per tenth per device keeps logs short but still shows movement.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceProgress& d = devices[i];
        const int decile = static_cast<int>(Percent(d.recordsDone, d.recordsTotal) / 10);
        // A device that ended with a failure gets no further progress line, only its result line
        // below. Each device's result is printed once.
        if (decile != m_lastDecile[i] && !(d.finished && d.result != DeviceResult::kVerified)) {
            m_lastDecile[i] = decile;
            m_err << d.serial << ": " << FormatProgressLine(d.recordsDone, d.recordsTotal) << '\n';
        }
        if (d.finished && !m_reportedEnd[i]) {
            m_reportedEnd[i] = true;
            m_err << d.serial << ": " << DeviceResultName(d.result) << '\n';
        }
    }
    m_err << std::flush;
}

// Forgetting the drawn lines keeps the next Line or Error from erasing the last bars. An empty
// device list stops them from being redrawn.
void DeviceBoard::End() {
    std::lock_guard lock(m_mutex);
    m_drawnLines = 0;
    m_devices.clear();
}

}  // namespace ketrion::cli
