// The update window with the real FENTRA driver against the simulated adapter and device: a
// whole run of the example image (saving a screenshot of the finished window), and closing the
// window in the middle of a run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>
#include <chrono>
#include <fstream>
#include <unistd.h>

#include "KetrionFlashDlg.h"
#include "WindowTestSupport.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/FentraLink.h"
#include "SimulatedRunCheck.h"

namespace ketrion::gui {
namespace {

using testing_support::Lines;
using testing_support::WaitUntil;

// The members are destroyed in reverse order: the window first, then the link, and the simulated
// rig last, so nothing still uses the rig while it goes away.
struct SimulatedWindow {
    nuvarosim::FlashRig rig;
    CBootloaderEngine engine;
    BootloaderUpdateEngine pumpEngine{engine};
    FentraLink link;
    std::unique_ptr<CKetrionFlashDlg> dlg;

    // A short pause by default keeps runs quick. The engine and the window get the same value, so
    // the estimate and the countdown match what the engine does.
    explicit SimulatedWindow(const QString& commandLine, uint32_t preparePauseMs = 300) {
        engine.SetPrepareDelay(preparePauseMs);
        dlg = std::make_unique<CKetrionFlashDlg>(pumpEngine, link, commandLine);
        dlg->SetRunCompleteCheck(MakeSimulatedRunCheck(rig));
        dlg->SetPreparePause(std::chrono::milliseconds(preparePauseMs));  // as the program does
        dlg->show();
    }
    // Counts the handles still open on the simulated adapter; after a close it must be zero.
    int OpenHandles() { return rig.Backend().OpenHandles(rig.Adapter()); }
};

// Pictures for the documentation, with file names relative to the working directory so that no
// path of the build machine shows.
void SaveScreenshot(QWidget& window, const char* name) {
    QDir().mkpath(KETRION_SCREENSHOT_DIR);
    const QString shot = QString(KETRION_SCREENSHOT_DIR) + "/" + name;
    EXPECT_TRUE(window.grab().save(shot)) << shot.toStdString();
}

class InDirectory {
public:
    // Changes the working directory for the object's lifetime and restores it on destruction, so
    // relative file names resolve as the test needs.
    explicit InDirectory(const QString& dir) : m_old(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~InDirectory() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

TEST(KetrionFlashWindowSimulated, FlashesTheExampleImageAndSavesScreenshots) {
    // The example image is named relative to the source tree.
    InDirectory sourceTree(KETRION_SOURCE_DIR);
    // A 3000 ms pause makes the bar count down 3, 2 and 1 s; the first screenshot is taken at "2 s
    // left".
    SimulatedWindow w(QString("-") + nuvarosim::kFlashRigSerial, 3000);
    // The serial number matches the rig's, so the adapter opens.
    ASSERT_TRUE(w.dlg->AdapterOpen()) << Lines(*w.dlg).join('\n').toStdString();
    w.dlg->LoadHexPath("examples/ketrion_demo.hex");
    w.dlg->OnUpdateFw();
    auto* progress = w.dlg->findChild<QProgressBar*>(ControlName(kIdProgress));
    ASSERT_TRUE(WaitUntil([&] { return progress->text().startsWith("Device prepares its flash: 2 s left"); },
                          std::chrono::milliseconds(5000)));
    SaveScreenshot(*w.dlg, "ketrionflash-pause.png");

    ASSERT_TRUE(WaitUntil([&] { return Lines(*w.dlg).contains(kSimulatedMemoryOk); },
                          std::chrono::milliseconds(60000)));
    EXPECT_EQ(Lines(*w.dlg).count("Reboot OK"), 1);
    EXPECT_EQ(progress->value(), progress->maximum());
    EXPECT_GT(progress->maximum(), 0);
    SaveScreenshot(*w.dlg, "ketrionflash-window.png");

    w.dlg->close();
    // Closing the window must release every adapter handle.
    EXPECT_EQ(w.OpenHandles(), 0);
}

TEST(KetrionFlashWindowSimulated, RefusesADamagedFileAndSavesAScreenshot) {
    const QString dir = QDir::tempPath() + QString("/ketrion_refused_%1").arg(::getpid());
    QDir().mkpath(dir);
    InDirectory work(dir);
    {
        // A small image with one checksum off, a line cut short and one without its start code.
        std::ofstream out("damaged.hex");
        out << ":020000040000FA\n"
               ":10040000000102030405060708090A0B0C0D0E0F74\n"
               ":10041000101112131415161718191A1B1C1D1E1F65\n"
               ":1004200020212223242526272829\n"
               "10043000303132333435363738393A3B3C3D3E3F34\n";
    }
    SimulatedWindow w("");
    w.dlg->LoadHexPath("damaged.hex");
    const QStringList lines = Lines(*w.dlg);
    // The third line's checksum is the fault that gets named.
    EXPECT_TRUE(lines.contains("line 3: checksum is 0x65, the line's bytes need 0x64"))
        << lines.join('\n').toStdString();
    w.dlg->OnUpdateFw();
    EXPECT_TRUE(Lines(*w.dlg).last().startsWith("No image to write"));
    // The refused file never reached the device: it received no requests.
    EXPECT_EQ(w.rig.Device().Stats().Requests, 0u);
    SaveScreenshot(*w.dlg, "ketrionflash-refused.png");
    w.dlg->close();
    QDir(dir).removeRecursively();
}

TEST(KetrionFlashWindowSimulated, ClosingDuringARunStopsThePumpAndClosesTheAdapter) {
    SimulatedWindow w("");
    ASSERT_TRUE(w.dlg->AdapterOpen());
    EXPECT_EQ(w.OpenHandles(), 1);
    w.dlg->LoadHexPath(KETRION_EXAMPLE_HEX);
    w.dlg->OnUpdateFw();
    auto* progress = w.dlg->findChild<QProgressBar*>(ControlName(kIdProgress));
    // Waits until more than five records are written, so the close lands in the middle of the run.
    ASSERT_TRUE(WaitUntil([&] { return progress->value() > 5; }, std::chrono::milliseconds(30000)));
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
        // Reopening must not leave the old handle open.
        EXPECT_EQ(w.OpenHandles(), 1);  // the old handle was closed before the new open
        EXPECT_EQ(PumpThread::LiveCount(), 1);
    }
    w.dlg->LoadHexPath(KETRION_EXAMPLE_HEX);
    w.dlg->OnUpdateFw();
    ASSERT_TRUE(WaitUntil([&] { return Lines(*w.dlg).contains(kSimulatedMemoryOk); },
                          std::chrono::milliseconds(60000)));
}

TEST(KetrionFlashWindowSimulated, UnknownSerialSaysFentraErrorAndRunsNoPump) {
    // No adapter has this serial number, so the open fails at start-up.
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
