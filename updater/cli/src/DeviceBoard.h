// What ketrionflash-cli shows while it flashes several devices: on a terminal one bar per device
// redrawn in place under the status lines, otherwise a line per tenth per device; then a summary
// table. Status lines go to standard output (or wherever the JSON record does not), the board to
// standard error.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "CliExitCodes.h"
#include "ketrion/ParallelFlash.h"
#include "ketrion/RunRecord.h"

namespace ketrion::cli {

// Exit code of a device's result; the run's code is that of its worst result.
ExitCode ExitCodeFor(DeviceResult result);

// "FTSIM001  [####----]  50%  131/262 records  preparing" for a terminal line, fitted into
// `columns` (0: unknown, taken as 80) so that it never wraps.
std::string FormatDeviceBar(const DeviceProgress& p, std::size_t serialWidth, std::size_t columns);

// Serial (or gateway), words verified, time and result of each device, columns aligned, a header first.
std::string FormatSummaryTable(const std::vector<DeviceRun>& runs);

class DeviceBoard {
public:
    // columns: width of the terminal on `err` (0: unknown); only used when `terminal` is set.
    DeviceBoard(std::ostream& out, std::ostream& err, bool terminal, std::size_t columns = 0);

    // Callable from any thread (driver texts arrive on the driver's threads).
    void Line(std::string_view text);
    void Error(std::string_view text);
    // Calling thread of the run only.
    void Show(const std::vector<DeviceProgress>& devices);
    // Leaves the last bars standing.
    void End();

private:
    void EraseLocked();
    void DrawLocked();

    std::mutex m_mutex;
    std::ostream& m_out;
    std::ostream& m_err;
    const bool m_terminal;
    const std::size_t m_columns;
    std::vector<DeviceProgress> m_devices;
    std::vector<int> m_lastDecile;
    std::vector<bool> m_reportedEnd;
    std::size_t m_drawnLines = 0;  // bars on screen below the last status line
};

}  // namespace ketrion::cli
