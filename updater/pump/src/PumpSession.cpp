// Adapter open/reopen/close around the pump.
#include "ketrion/PumpSession.h"

namespace ketrion {

// A command line that starts with '-' picks the adapter by serial, taking everything after the
// dash as the text, so "-" alone gives an empty serial; any other line, including one with a
// leading space, picks device "0".
AdapterChoice AdapterChoiceFromCommandLine(std::string_view commandLine) {
    if (!commandLine.empty() && commandLine.front() == '-')
        return AdapterChoice{true, std::string(commandLine.substr(1))};
    return AdapterChoice{false, "0"};
}

PumpSession::PumpSession(UpdateEngine& engine, AdapterLink& link, AdapterLogFn log)
    : m_link(link), m_log(log), m_pump(engine, link) {}

PumpSession::~PumpSession() { Shutdown(); }

bool PumpSession::OpenAndStart() {
    m_adapterOpen = m_link.Open(m_log);
    if (m_adapterOpen) {
        // Stays true after a later failed Reopen, so Shutdown still closes the adapter.
        m_everOpened = true;
        m_pump.Start();
    }
    return m_adapterOpen;
}

bool PumpSession::Open(const AdapterChoice& choice) {
    m_link.Choose(choice);
    return OpenAndStart();
}

bool PumpSession::Reopen(const AdapterChoice& choice) {
    const bool wasOpen = m_pump.IsRunning() || m_adapterOpen;
    // Stopping first joins the pump thread, so no Receive or Send is running on the link while it
    // closes.
    m_pump.Stop();
    if (wasOpen) m_link.Close();
    m_adapterOpen = false;
    m_link.Choose(choice);
    m_link.Close();
    return OpenAndStart();
}

void PumpSession::Shutdown() {
    m_pump.Stop();
    // Closing a never-opened adapter is harmless, but the driver prints its close report; skip it.
    if (m_everOpened) m_link.Close();
    m_adapterOpen = false;
    // Cleared so a second Shutdown, such as the destructor's after an explicit one, does not close
    // again.
    m_everOpened = false;
}

}  // namespace ketrion
