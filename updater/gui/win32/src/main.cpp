// ketrionflash.exe: the firmware update window. Its only option is the command line "-SERIAL";
// simulation is switched on through the environment (WindowSimulation.h).
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "KetrionFlashDlg.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/FentraLink.h"
#include "SimulatedRunCheck.h"
#include "WindowSimulation.h"
#include "nuvarosim/FaultList.h"
#include "nuvarosim/FlashRig.h"

namespace {

int RefuseToStart(const std::string& text) {
    MessageBoxW(nullptr, ketrion::gui::Widen("ketrionflash: " + text).c_str(), L"KETRION V3 bootloader",
                MB_OK | MB_ICONERROR);
    return 2;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace ketrion;
    using namespace ketrion::gui;

    const WindowSimulation sim = SimulationFromEnvironment(
        std::getenv(kEnvSimulate), std::getenv(kEnvPreparePause), std::getenv(kEnvSimulateFaults));
    if (!sim.error.empty()) return RefuseToStart(sim.error);
    std::unique_ptr<nuvarosim::FlashRig> rig;
    if (sim.enabled) {
        std::string error;
        auto faults = nuvarosim::ParseFaultList(sim.faults, error);
        if (!faults) return RefuseToStart(std::string(kEnvSimulateFaults) + ": " + error);
        nuvarosim::FlashRigOptions options;
        options.device.Faults = *faults;
        rig = std::make_unique<nuvarosim::FlashRig>(options);
    }

    CBootloaderEngine engine;
    const uint32_t preparePauseMs = sim.preparePauseMs.value_or(CBootloaderEngine::kPrepareDelayMs);
    engine.SetPrepareDelay(preparePauseMs);
    BootloaderUpdateEngine pumpEngine(engine);
    FentraLink link;  // after the rig: closed before the simulation goes away
    const std::wstring commandLine = CommandLineAfterProgramName(GetCommandLineW());
    // After an update or a hang Windows may start the program again, with the same adapter.
    RegisterApplicationRestart(commandLine.c_str(), 0);
    CKetrionFlashDlg dlg(pumpEngine, link, Narrow(commandLine));
    dlg.SetPreparePause(std::chrono::milliseconds(preparePauseMs));
    if (rig) dlg.SetRunCompleteCheck(MakeSimulatedRunCheck(*rig));
    if (!dlg.Create()) return RefuseToStart("the window could not be created");
    if (rig) SetWindowTextW(dlg.Window(), L"KETRION V3 bootloader (simulation)");
    dlg.RunMessageLoop();
    return 0;
}
