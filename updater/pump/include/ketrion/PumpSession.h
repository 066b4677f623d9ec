// One adapter and one pump for the window and the CLI: the first open, "Open FENTRA" (stop the
// pump, close, choose again, reopen, restart the pump) and the orderly end.
#pragma once

#include <string_view>

#include "ketrion/PumpThread.h"

namespace ketrion {

// The window's command line: "-" followed by the serial number (everything after the '-',
// blanks included, possibly empty) selects by serial number; anything else device number "0".
AdapterChoice AdapterChoiceFromCommandLine(std::string_view commandLine);

class PumpSession {
public:
    PumpSession(UpdateEngine& engine, AdapterLink& link, AdapterLogFn log);
    ~PumpSession();
    PumpSession(const PumpSession&) = delete;
    PumpSession& operator=(const PumpSession&) = delete;

    // First open: choose, open, start the pump on success. Returns the open result.
    bool Open(const AdapterChoice& choice);
    // "Open FENTRA": stops the pump (waiting for it), closes, chooses again, closes once more,
    // opens and restarts the pump on success.
    bool Reopen(const AdapterChoice& choice);
    // Stops the pump and closes the adapter; safe to call more than once.
    void Shutdown();

    bool AdapterOpen() const { return m_adapterOpen; }
    PumpThread& Pump() { return m_pump; }

private:
    bool OpenAndStart();

    AdapterLink& m_link;
    AdapterLogFn m_log;
    PumpThread m_pump;
    bool m_adapterOpen = false;
    bool m_everOpened = false;
};

}  // namespace ketrion
