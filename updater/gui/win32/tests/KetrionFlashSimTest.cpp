// The Windows update window with the real FENTRA driver against the simulated adapter and
// device: a whole run of the example image, closing in the middle of a run, an unknown serial.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "KetrionFlashDlg.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/FentraLink.h"
#include "SimulatedRunCheck.h"
#include "WindowTestSupport.h"

namespace ketrion::gui {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

struct SimulatedWindow {
    nuvarosim::FlashRig rig;
    CBootloaderEngine engine;
    BootloaderUpdateEngine pumpEngine{engine};
    FentraLink link;
    std::wstring hexFile = Widen(KETRION_EXAMPLE_HEX);
    std::unique_ptr<CKetrionFlashDlg> dlg;

    explicit SimulatedWindow(const std::string& commandLine, uint32_t preparePauseMs = 300) {
        engine.SetPrepareDelay(preparePauseMs);
        dlg = std::make_unique<CKetrionFlashDlg>(pumpEngine, link, commandLine);
        dlg->SetRunCompleteCheck(MakeSimulatedRunCheck(rig));
        dlg->SetPreparePause(std::chrono::milliseconds(preparePauseMs));  // as the program does
        dlg->SetFileChooser([this](HWND) { return std::optional<std::wstring>(hexFile); });
        EXPECT_TRUE(dlg->Create());
    }
    HWND Window() const { return dlg->Window(); }
    int OpenHandles() { return rig.Backend().OpenHandles(rig.Adapter()); }
};

TEST(KetrionFlashWindowSimulated, FlashesTheExampleImageAndReopensTheSameAdapter) {
    SimulatedWindow s(std::string("-") + nuvarosim::kFlashRigSerial, 1500);
    HWND w = s.Window();
    ASSERT_TRUE(s.dlg->AdapterOpen()) << Joined(Lines(w));
    // "Open FENTRA" closes the old handle before the new open; the run still completes.
    Click(w, IDC_OPEN_FENTRA);
    EXPECT_EQ(Lines(w).back(), "FENTRA OK");
    EXPECT_EQ(s.OpenHandles(), 1);
    EXPECT_EQ(PumpThread::LiveCount(), 1);

    Click(w, IDC_LOAD_HEX);
    Click(w, IDC_UPDATE_FW);
    EXPECT_TRUE(PumpUntil(
        w, [&] { return ControlText(w, IDC_PROGRESS).rfind("Device prepares its flash: ", 0) == 0; }));
    ASSERT_TRUE(PumpUntil(
        w, [&] { return Contains(Lines(w), kSimulatedMemoryOk); }, 90s))
        << Joined(Lines(w));
    EXPECT_EQ(CountOf(Lines(w), "Reboot OK"), 1);
    EXPECT_GT(ProgressMaximum(w), 0);
    EXPECT_EQ(ProgressPosition(w), ProgressMaximum(w));
    EXPECT_EQ(ControlText(w, IDC_PROGRESS), "100%");

    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(s.OpenHandles(), 0);
}

TEST(KetrionFlashWindowSimulated, ClosingDuringARunStopsThePumpAndClosesTheAdapter) {
    SimulatedWindow s("");
    HWND w = s.Window();
    ASSERT_TRUE(s.dlg->AdapterOpen());
    EXPECT_EQ(s.OpenHandles(), 1);
    Click(w, IDC_LOAD_HEX);
    Click(w, IDC_UPDATE_FW);
    ASSERT_TRUE(PumpUntil(w, [&] { return ProgressPosition(w) > 5; }, 60s));
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(s.dlg->Pump().IsRunning());
    EXPECT_EQ(PumpThread::LiveCount(), 0);
    EXPECT_EQ(s.OpenHandles(), 0);
}

TEST(KetrionFlashWindowSimulated, UnknownSerialSaysFentraErrorAndRunsNoPump) {
    SimulatedWindow s("-NOSUCH");
    HWND w = s.Window();
    EXPECT_FALSE(s.dlg->AdapterOpen());
    EXPECT_EQ(Lines(w).back(), "FENTRA Error");
    EXPECT_FALSE(s.dlg->Pump().IsRunning());
    // "Open FENTRA" keeps the command line's choice: still no adapter.
    Click(w, IDC_OPEN_FENTRA);
    EXPECT_EQ(Lines(w).back(), "FENTRA Error");
}

}  // namespace
}  // namespace ketrion::gui
