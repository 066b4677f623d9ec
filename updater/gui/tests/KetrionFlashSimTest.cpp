// The update window with the real FENTRA driver against the simulated adapter and device: a
// whole run of the example image (saving a screenshot of the finished window), and closing the
// window in the middle of a run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>

#include "KetrionFlashDlg.h"
#include "WindowTestSupport.h"
#include "PumpBootloaderEngine.h"
#include "PumpFentraLink.h"
#include "SimulatedRunCheck.h"

namespace ketrion::gui {
namespace {

using testing_support::Lines;

struct SimulatedWindow {
    nuvarosim::FlashRig rig;
    CBootloaderEngine engine;
    PumpBootloaderEngine pumpEngine{engine};
    PumpFentraLink link;
    std::unique_ptr<CKetrionFlashDlg> dlg;

    explicit SimulatedWindow(const QString& commandLine) {
        engine.SetPrepareDelay(300);
        dlg = std::make_unique<CKetrionFlashDlg>(pumpEngine, link, commandLine);
        dlg->SetRunCompleteCheck(MakeSimulatedRunCheck(rig, *dlg));
        dlg->show();
    }
    int OpenHandles() { return rig.Backend().OpenHandles(rig.Adapter()); }
};

TEST(KetrionFlashWindowSimulated, FlashesTheExampleImageAndSavesAScreenshot) {
    SimulatedWindow w(QString("-") + nuvarosim::kFlashRigSerial);
    ASSERT_TRUE(w.dlg->AdapterOpen()) << Lines(*w.dlg).join('\n').toStdString();
    w.dlg->LoadHexPath(KETRION_EXAMPLE_HEX);
    w.dlg->OnUpdateFw();
    QTRY_VERIFY_WITH_TIMEOUT(Lines(*w.dlg).contains(kSimulatedMemoryOk), 60000);
    EXPECT_EQ(Lines(*w.dlg).count("Reboot OK"), 1);
    auto* progress = w.dlg->findChild<QProgressBar*>(ControlName(kIdProgress));
    EXPECT_EQ(progress->value(), progress->maximum());
    EXPECT_GT(progress->maximum(), 0);

    QDir().mkpath(KETRION_SCREENSHOT_DIR);
    const QString shot = QString(KETRION_SCREENSHOT_DIR) + "/ketrionflash-window.png";
    EXPECT_TRUE(w.dlg->grab().save(shot)) << shot.toStdString();

    w.dlg->close();
    EXPECT_EQ(w.OpenHandles(), 0);
}

TEST(KetrionFlashWindowSimulated, ClosingDuringARunStopsThePumpAndClosesTheAdapter) {
    SimulatedWindow w("");
    ASSERT_TRUE(w.dlg->AdapterOpen());
    EXPECT_EQ(w.OpenHandles(), 1);
    w.dlg->LoadHexPath(KETRION_EXAMPLE_HEX);
    w.dlg->OnUpdateFw();
    auto* progress = w.dlg->findChild<QProgressBar*>(ControlName(kIdProgress));
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 5, 30000);
    w.dlg->close();
    EXPECT_FALSE(w.dlg->Pump().IsRunning());
    EXPECT_EQ(PumpThread::LiveCount(), 0);
    EXPECT_EQ(w.OpenHandles(), 0);
    w.dlg.reset();
}

TEST(KetrionFlashWindowSimulated, OpenFentraReopensTheSameAdapterAndARunStillCompletes) {
    SimulatedWindow w("");
    ASSERT_TRUE(w.dlg->AdapterOpen());
    for (int i = 0; i < 2; ++i) {
        w.dlg->OnOpenFentra();
        EXPECT_EQ(Lines(*w.dlg).back(), "FENTRA OK");
        EXPECT_EQ(w.OpenHandles(), 1);  // the old handle was closed before the new open
        EXPECT_EQ(PumpThread::LiveCount(), 1);
    }
    w.dlg->LoadHexPath(KETRION_EXAMPLE_HEX);
    w.dlg->OnUpdateFw();
    QTRY_VERIFY_WITH_TIMEOUT(Lines(*w.dlg).contains(kSimulatedMemoryOk), 60000);
}

TEST(KetrionFlashWindowSimulated, UnknownSerialSaysFentraErrorAndRunsNoPump) {
    SimulatedWindow w("-NOSUCH");
    EXPECT_FALSE(w.dlg->AdapterOpen());
    EXPECT_EQ(Lines(*w.dlg).back(), "FENTRA Error");
    EXPECT_FALSE(w.dlg->Pump().IsRunning());
    // "Open FENTRA" keeps the command line's choice: still no adapter.
    w.dlg->OnOpenFentra();
    EXPECT_EQ(Lines(*w.dlg).back(), "FENTRA Error");
}

}  // namespace
}  // namespace ketrion::gui
