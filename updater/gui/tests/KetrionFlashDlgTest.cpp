// The update window on Qt's offscreen platform: start-up lines, the status list rule, progress,
// Enter, "Open FENTRA", closing during a run, the about box, and a screenshot of a finished run.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <csignal>

#include "AboutDlg.h"
#include "ketrion/test_support/EchoingLink.h"
#include "ketrion/test_support/ScriptedEngine.h"
#include "ketrion/test_support/WindowExpectations.h"
#include "KetrionFlashDlg.h"
#include "NoProgressWatch.h"
#include "WindowPlatform.h"
#include "WindowTestSupport.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "WindowSimulation.h"

namespace ketrion::gui {
namespace {

using test_support::EchoingLink;
using test_support::RecordingLink;
using test_support::ScriptedEngine;

using testing_support::Lines;
using testing_support::WaitUntil;
namespace expect = test_support::window;

QStringList ToQt(const std::vector<std::string>& lines) {
    QStringList list;
    for (const auto& line : lines) list << QString::fromStdString(line);
    return list;
}

// Writes expect::kImage to a temporary file named after the process id, so that two test programs
// running at once never share it. Every call rewrites the same file and returns the same path, so
// calling it twice within one test is harmless.
std::string WriteImage() {
    const auto path =
        std::filesystem::temp_directory_path() / ("ketrion_window_" + std::to_string(::getpid()) + ".hex");
    std::ofstream(path) << expect::kImage;
    return path.string();
}

// A real bootloader engine behind the pump adapter, talking to an echoing link. The members are
// initialised in declaration order, so engine must stay above pumpEngine, which is built from it.
struct EngineFixture {
    CBootloaderEngine engine;
    BootloaderUpdateEngine pumpEngine{engine};
    EchoingLink link;
    // No preparation pause, so a run starts writing at once and the tests finish quickly.
    EngineFixture() { engine.SetPrepareDelay(0); }
};

// Each case gives a command line, whether the link's open succeeds, the status lines expected, and
// the first call the link should record.
TEST(KetrionFlashWindow, StartUpLinesForTheCommandLineForms) {
    for (const auto& c : expect::StartUpCases()) {
        ScriptedEngine engine;
        RecordingLink link;
        link.openResult = c.opens;
        CKetrionFlashDlg dlg(engine, link, c.commandLine);
        EXPECT_EQ(Lines(dlg), ToQt(c.lines)) << c.commandLine;
        // The first recorded link call is the adapter choice the window took from the command
        // line.
        EXPECT_EQ(link.Calls().front(), c.choose);
        // A pump runs only when the open succeeded.
        EXPECT_EQ(dlg.Pump().IsRunning(), c.opens);
        EXPECT_EQ(dlg.windowTitle(), expect::kTitle);
    }
}

TEST(KetrionFlashWindow, ControlsCarryTheirTextsAndIds) {
    ScriptedEngine engine;
    RecordingLink link;
    CKetrionFlashDlg dlg(engine, link, "");
    const std::pair<int, const char*> buttons[] = {{kIdLoadHex, expect::kLoadHexButton},
                                                   {kIdOpenFentra, expect::kOpenFentraButton},
                                                   {kIdUpdateFw, expect::kUpdateFwButton}};
    for (auto [id, text] : buttons) {
        // Each button is found by the name ControlName gives its id, and it also carries that id
        // as its "controlId" property.
        auto* b = dlg.findChild<QPushButton*>(ControlName(id));
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(b->text(), text);
        EXPECT_EQ(b->property("controlId").toInt(), id);
    }
    EXPECT_NE(dlg.findChild<QProgressBar*>("idc1000"), nullptr);
    // The file dialog is built on its own here, so its suffix and filters can be checked without
    // showing it.
    auto files = MakeHexFileDialog(&dlg);
    EXPECT_EQ(files->defaultSuffix(), "hex");
    EXPECT_EQ(files->nameFilters(), QStringList({"Config files *.hex (*.HEX *.hex)", "All files *.* (*)"}));
}

TEST(KetrionFlashWindow, DriverTextsEmptyAFullListButOwnLinesNever) {
    ScriptedEngine engine;
    RecordingLink link;
    // After construction the list holds three lines; the five own lines below bring it to eight.
    CKetrionFlashDlg dlg(engine, link, "");  // three lines so far
    for (int i = 0; i < 5; ++i) dlg.AppendLine("own");
    ASSERT_EQ(Lines(dlg).size(), 8);
    // The list empties only when it holds more than eight lines, so with exactly eight this driver
    // text is appended as the ninth.
    LogToListBox(1, "ninth");  // eight lines: no emptying yet
    EXPECT_EQ(Lines(dlg).size(), 9);

    // From a driver thread: queued to the window's thread, then the rule applies.
    std::thread driver([] { LogToListBox(2, "from the receive thread"); });
    // Joining ensures the text has been queued before the window is checked.
    driver.join();
    // Still nine lines: the queued text is delivered only when the window's event loop runs.
    EXPECT_EQ(Lines(dlg).size(), 9);  // not yet delivered: widgets are touched on their thread only
    // With nine lines, more than eight, delivery empties the list first, so only the driver text
    // is left.
    ASSERT_TRUE(WaitUntil([&] { return Lines(dlg) == QStringList({"from the receive thread"}); }));

    // The window's own lines never empty the list: 1 + 12 = 13.
    for (int i = 0; i < 12; ++i) dlg.AppendLine("own");
    EXPECT_EQ(Lines(dlg).size(), 13);
}

TEST(KetrionFlashWindow, ProgressAndRebootOkOncePerCompletedRun) {
    EngineFixture f;
    CKetrionFlashDlg dlg(f.pumpEngine, f.link, "");
    auto* progress = dlg.findChild<QProgressBar*>(ControlName(kIdProgress));

    // No image has been loaded, so the engine has no records and the timer must not overwrite this
    // value.
    progress->setValue(42);  // no records: the timer leaves the bar alone
    QTest::qWait(450);
    EXPECT_EQ(progress->value(), 42);

    dlg.LoadHexPath(QString::fromStdString(WriteImage()));
    // The same image is written twice; the run number is also the expected count of "Reboot OK"
    // lines.
    for (int run = 1; run <= 2; ++run) {
        dlg.OnUpdateFw();
        // The bar's maximum is the image's record count, 3 here, set as the run starts.
        EXPECT_EQ(progress->maximum(), 3);
        ASSERT_TRUE(WaitUntil([&] { return Lines(dlg).count("Reboot OK") == run; },
                              std::chrono::milliseconds(10000)));
        // At the end the position is 3 of 3, shown as 100%.
        EXPECT_EQ(progress->value(), 3);
        EXPECT_EQ(progress->text(), "100%");
        ASSERT_TRUE(WaitUntil([&] { return Lines(dlg).last().startsWith("Verified 4 words in "); }));
        // Further timer ticks after completion must not report the finished run again.
        QTest::qWait(450);
        EXPECT_EQ(Lines(dlg).count("Reboot OK"), run);  // once per run
    }
    // Both runs write the same four words to the same addresses, so the echoing link's memory
    // still holds four entries and not eight.
    EXPECT_EQ(f.link.memory.size(), 4u);
}

// Every press says what happens: a refused file, "Update FW" without an image or without an
// adapter, "Load HEX" in the middle of a run.
TEST(KetrionFlashWindow, SaysWhyNothingHappensOrWhatWasLost) {
    EngineFixture f;
    // The adapter never opens; the presses below must still explain themselves.
    f.link.openResult = false;
    CKetrionFlashDlg dlg(f.pumpEngine, f.link, "");
    auto* progress = dlg.findChild<QProgressBar*>(ControlName(kIdProgress));

    dlg.OnUpdateFw();
    EXPECT_EQ(Lines(dlg).last(), expect::kNoImage);
    // This holds even before any run has set a range.
    EXPECT_GT(progress->maximum(), 0);  // an empty range would be an endless busy animation

    const auto bad = std::filesystem::temp_directory_path() /
                     ("ketrion_window_bad_" + std::to_string(::getpid()) + ".hex");
    std::ofstream(bad) << expect::kBadImage;
    dlg.LoadHexPath(QString::fromStdString(bad.string()));
    const QStringList refused = Lines(dlg);
    // The line naming the fault comes second to last, because the verdict is always appended after
    // the details.
    EXPECT_EQ(refused[refused.size() - 2], expect::kBadImageLine);
    EXPECT_TRUE(refused.last().endsWith(expect::kBadImageRefusedEnd)) << refused.join('\n').toStdString();
    // A refused file leaves the engine without records, so "Update FW" again reports that there is
    // no image.
    dlg.OnUpdateFw();
    EXPECT_TRUE(Lines(dlg).last().startsWith("No image to write"));
    std::filesystem::remove(bad);

    dlg.LoadHexPath(QString::fromStdString(WriteImage()));
    EXPECT_TRUE(Lines(dlg).contains(QString::fromStdString(expect::LoadedLine(WriteImage()))))
        << Lines(dlg).join('\n').toStdString();
    // After a successful load the detail lines follow the "Loaded" line; for this image the last
    // of them is a warning.
    EXPECT_TRUE(Lines(dlg).last().startsWith("Warning: ")) << Lines(dlg).last().toStdString();  // data at 0
    // There are records now but no open adapter: the run is armed and the window says what is
    // missing.
    dlg.OnUpdateFw();
    EXPECT_EQ(Lines(dlg).last(), expect::kNoAdapter);
    // Loading while that run is armed drops it, and the window says so.
    dlg.LoadHexPath(QString::fromStdString(WriteImage()));
    EXPECT_TRUE(Lines(dlg).contains(expect::kRunStoppedByLoad));
}

// The estimate counts the pause the engine was actually given and the measured time per word.
TEST(KetrionFlashWindow, EstimateUsesThePauseSetAndTheMeasuredTimePerWord) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("ketrion_window_1000_" + std::to_string(::getpid()) + ".hex");
    std::ofstream(path) << expect::ThousandWordImage();
    for (const auto& c : expect::EstimateCases()) {
        ScriptedEngine engine;
        RecordingLink link;
        CKetrionFlashDlg dlg(engine, link, "");
        // The estimate is made when the file is loaded, so the pause must be set before the load.
        dlg.SetPreparePause(std::chrono::milliseconds(c.pauseMs));
        dlg.LoadHexPath(QString::fromStdString(path.string()));
        // Exactly one "Loaded" line is written per load; its ending carries the estimate.
        const QStringList loaded = Lines(dlg).filter("Loaded ");
        ASSERT_EQ(loaded.size(), 1) << Lines(dlg).join('\n').toStdString();
        EXPECT_TRUE(loaded.front().endsWith(c.lineEnd)) << c.pauseMs << ": " << loaded.front().toStdString();
    }
    std::filesystem::remove(path);
}

TEST(NoProgressWatch, TellsOncePerStallAfterTheTimeOut) {
    using namespace std::chrono_literals;
    // A pause end equal to the start means there was no preparation pause.
    const NoProgressWatch::Clock::time_point t0{};
    const auto noPause = t0;
    NoProgressWatch watch(30s);
    watch.Restart(t0);
    EXPECT_EQ(watch.Check(t0 + 1s, 0, 3, 0, noPause), "");
    // Exactly 30 s is not yet a stall: only a longer wait is reported.
    EXPECT_EQ(watch.Check(t0 + 30s, 0, 3, 0, noPause), "");
    EXPECT_EQ(watch.Check(t0 + 31s, 0, 3, 0, noPause),
              "No progress for 30 s after 0 of 3 records: the device does not answer (is it powered, on the "
              "bus, at 250 kbit/s?); still asking every 100 ms");
    // The same stall is reported only once, however long it lasts.
    EXPECT_EQ(watch.Check(t0 + 90s, 0, 3, 0, noPause), "");  // once per stall

    // Progress starts a new wait; answers since then that never match say so instead.
    EXPECT_EQ(watch.Check(t0 + 100s, 1, 3, 5, noPause), "");
    EXPECT_EQ(watch.Check(t0 + 129s, 1, 3, 6, noPause), "");
    // 31 s after the progress there are 7 − 5 = 2 answers since the baseline, and none of them
    // matched.
    EXPECT_TRUE(
        watch.Check(t0 + 131s, 1, 3, 7, noPause)
            .starts_with("No progress for 30 s after 1 of 3 records: the device answers (2 read-backs), "
                         "but never with the word written"));

    // The preparation pause is no stall: the wait counts from its end.
    watch.Restart(t0);
    // The pause ended at 8 s, so 35 s means only 27 s of waiting: no report yet.
    EXPECT_EQ(watch.Check(t0 + 35s, 0, 1, 0, t0 + 8s), "");
    // 39 − 8 = 31 s is past the time-out. With one record the text uses the singular "record".
    EXPECT_TRUE(
        watch.Check(t0 + 39s, 0, 1, 0, t0 + 8s).starts_with("No progress for 30 s after 0 of 1 record:"));
}

// A device that never answers, or answers with other words, is named after the time-out while the
// window keeps asking; a run that completes never is.
TEST(KetrionFlashWindow, SilentDeviceIsToldAfterTheTimeOut) {
    // Each case sets how the echoing link misbehaves and gives the text expected; an empty text
    // means the run must complete.
    for (const auto& c : expect::SilenceCases()) {
        EngineFixture f;
        f.link.silent = c.silent;
        f.link.wrongWords = c.wrongWords;
        CKetrionFlashDlg dlg(f.pumpEngine, f.link, "");
        dlg.SetNoProgressTimeout(std::chrono::seconds(expect::kTestTimeoutSeconds));
        dlg.LoadHexPath(QString::fromStdString(WriteImage()));
        dlg.OnUpdateFw();
        auto told = [&] { return Lines(dlg).filter(expect::kNoProgressStart).size(); };
        // An empty expected text: the run completes, and after a further wait longer than the
        // time-out no stall must have been reported.
        if (*c.says == '\0') {
            ASSERT_TRUE(WaitUntil([&] { return Lines(dlg).count("Reboot OK") == 1; },
                                  std::chrono::milliseconds(10000)));
            QTest::qWait(expect::kTestTimeoutSeconds * 1000 + 500);
            EXPECT_EQ(told(), 0) << Lines(dlg).join('\n').toStdString();
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return told() == 1; }));
        EXPECT_TRUE(Lines(dlg).last().contains(c.says)) << Lines(dlg).last().toStdString();
        // The number of frames sent so far; the check at the end proves the window keeps sending
        // after its report.
        const auto sent = f.link.Sent().size();
        QTest::qWait(expect::kTestTimeoutSeconds * 1000 + 500);
        EXPECT_EQ(told(), 1);  // once per stall
        EXPECT_GT(f.link.Sent().size(), sent);  // and still asking
    }
}

// The verdict on a refused file ends the list, in view, after the lines it names.
TEST(KetrionFlashWindow, RefusedFileVerdictStaysInView) {
    ScriptedEngine engine;
    RecordingLink link;
    CKetrionFlashDlg dlg(engine, link, "");
    // The list is shown so that its viewport has a real size to scroll in.
    dlg.show();
    const auto bad = std::filesystem::temp_directory_path() /
                     ("ketrion_window_many_bad_" + std::to_string(::getpid()) + ".hex");
    std::ofstream(bad) << expect::kManyBadLines;
    dlg.LoadHexPath(QString::fromStdString(bad.string()));
    std::filesystem::remove(bad);
    auto* list = dlg.findChild<QListWidget*>(ControlName(kIdStatusList));
    ASSERT_GE(list->count(), 7) << Lines(dlg).join('\n').toStdString();
    QListWidgetItem* verdict = list->item(list->count() - 1);
    EXPECT_TRUE(verdict->text().contains(expect::kManyBadLinesVerdict))
        << Lines(dlg).join('\n').toStdString();
    // Scrolling to the end may take effect only after layout, hence the wait; the verdict's
    // rectangle must lie wholly inside the viewport.
    ASSERT_TRUE(WaitUntil([&] { return list->viewport()->rect().contains(list->visualItemRect(verdict)); }));
}

// The path box, the bar and the list take the room of a larger window; the buttons keep theirs.
TEST(KetrionFlashWindow, ControlsGrowWithTheWindow) {
    ScriptedEngine engine;
    RecordingLink link;
    CKetrionFlashDlg dlg(engine, link, "");
    dlg.show();
    auto rect = [&](int id) { return dlg.findChild<QWidget*>(ControlName(id))->geometry(); };
    const int ids[] = {kIdPath, kIdLoadHex, kIdOpenFentra, kIdUpdateFw, kIdProgress, kIdStatusList};
    std::map<int, QRect> before;
    for (int id : ids) before[id] = rect(id);
    // The window grows by 300 × 200 pixels; the checks below expect that room to go to the path
    // box, the bar and the list.
    const QSize grown = dlg.size() + QSize(300, 200);
    dlg.resize(grown);
    // On the offscreen platform the resize may be applied later, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return dlg.size() == grown; }));
    for (int id : {kIdPath, kIdProgress, kIdStatusList})
        EXPECT_EQ(rect(id).width(), before[id].width() + 300) << id;
    EXPECT_EQ(rect(kIdStatusList).height(), before[kIdStatusList].height() + 200);
    // The buttons keep both their size and their place.
    for (int id : {kIdLoadHex, kIdOpenFentra, kIdUpdateFw}) EXPECT_EQ(rect(id), before[id]) << id;
    EXPECT_LE(rect(kIdStatusList).bottom(), dlg.height());

    // Never smaller than drawn: the controls would overlap.
    dlg.resize(100, 50);
    EXPECT_GE(dlg.width(), before[kIdPath].right());
    EXPECT_GE(dlg.height(), before[kIdStatusList].bottom());
}

TEST(KetrionFlashWindow, PreparationPauseIsCountedDown) {
    EngineFixture f;
    // A 2500 ms pause lasts long enough for the timer to show the countdown on the bar.
    f.engine.SetPrepareDelay(2500);
    CKetrionFlashDlg dlg(f.pumpEngine, f.link, "");
    auto* progress = dlg.findChild<QProgressBar*>(ControlName(kIdProgress));
    dlg.LoadHexPath(QString::fromStdString(WriteImage()));
    dlg.OnUpdateFw();
    ASSERT_TRUE(WaitUntil([&] { return progress->text().startsWith(expect::kPreparingStart); }));
    EXPECT_TRUE(progress->text().endsWith(expect::kPreparingEnd)) << progress->text().toStdString();
    // Besides the bar's countdown, one list line announces the pause.
    EXPECT_TRUE(std::ranges::any_of(Lines(dlg), [](const QString& line) {
        return expect::IsPreparationLine(line.toStdString());
    })) << Lines(dlg).join('\n').toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Lines(dlg).count("Reboot OK") == 1; }));
    // Once the pause is over and the run done, the bar is back to a percentage.
    EXPECT_EQ(progress->text(), "100%");
}

TEST(KetrionFlashWindow, LongLinesWrapInsteadOfRunningOutOfSight) {
    ScriptedEngine engine;
    RecordingLink link;
    CKetrionFlashDlg dlg(engine, link, "");
    dlg.show();
    // Forty short words give the text plenty of places to wrap.
    const QString longLine = "Warning: " + QString(20, 'x') + QString(" word").repeated(40);
    dlg.AppendLine(longLine);
    auto* list = dlg.findChild<QListWidget*>(ControlName(kIdStatusList));
    const QRect rect = list->visualItemRect(list->item(list->count() - 1));
    // The wrapped line fits within the viewport's width and takes more than two lines of text in
    // height.
    EXPECT_LE(rect.right(), list->viewport()->width());
    EXPECT_GT(rect.height(), 2 * list->fontMetrics().height());
}

TEST(KetrionFlashWindow, TerminationSignalClosesTheAdapterAsEscDoes) {
    EngineFixture f;
    // The silent link keeps the run waiting for echoes, so the pump is still busy when the signal
    // arrives.
    f.link.silent = true;
    CKetrionFlashDlg dlg(f.pumpEngine, f.link, "");
    // The signal handler must be installed before the signal is raised.
    EndDialogOnTerminationSignals(dlg);
    dlg.show();
    dlg.LoadHexPath(QString::fromStdString(WriteImage()));
    dlg.OnUpdateFw();
    ASSERT_TRUE(WaitUntil([&] { return f.link.Sent().size() >= 2; }));
    ::raise(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }));
    EXPECT_FALSE(dlg.Pump().IsRunning());
    EXPECT_EQ(f.link.Calls().back(), "close");
}

TEST(KetrionFlashWindow, EnterDoesNothing) {
    ScriptedEngine engine;
    // A scripted frame: a run that had started would show in this engine.
    engine.script = {{test_support::Frame(0x80), 0}};
    RecordingLink link;
    link.openResult = false;  // a started run would show as a sent frame only with a pump; watch the engine
    CKetrionFlashDlg dlg(engine, link, "");
    dlg.show();
    auto* update = dlg.findChild<QPushButton*>(ControlName(kIdUpdateFw));
    update->setFocus();
    int updates = 0;
    QObject::connect(update, &QPushButton::clicked, [&] { ++updates; });
    // Return on the focused button and Enter on the dialog: neither may click the button or close
    // the window.
    QTest::keyClick(update, Qt::Key_Return);
    QTest::keyClick(&dlg, Qt::Key_Enter);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(updates, 0);
}

TEST(KetrionFlashWindow, OpenFentraRestartsThePumpWithoutTwoAtOnce) {
    ScriptedEngine engine;
    // An 8000 ms pause after the first frame keeps the old pump in its long pause while "Open
    // FENTRA" replaces it.
    engine.script = {{test_support::Frame(0x80), 8000}};  // the old pump sits in the long pause
    RecordingLink link;
    // With a serial number on the command line the adapter opens during construction.
    CKetrionFlashDlg dlg(engine, link, "-S1");
    ASSERT_TRUE(WaitUntil([&] { return dlg.Pump().InPause(); }));
    QTest::mouseClick(dlg.findChild<QPushButton*>(ControlName(kIdOpenFentra)), Qt::LeftButton);
    EXPECT_TRUE(dlg.Pump().IsRunning());
    // Only one pump is alive, so the old one had stopped before the new one started.
    EXPECT_EQ(PumpThread::LiveCount(), 1);
    EXPECT_EQ(link.Calls(), expect::ReopenCalls());
    EXPECT_EQ(Lines(dlg).back(), "FENTRA OK");

    link.openResult = false;
    // A failed reopen leaves no pump at all.
    dlg.OnOpenFentra();
    EXPECT_EQ(Lines(dlg).back(), "FENTRA Error");
    EXPECT_EQ(PumpThread::LiveCount(), 0);
    link.openResult = true;
    dlg.OnOpenFentra();  // after a failed open it works like the first
    EXPECT_EQ(Lines(dlg).back(), "FENTRA OK");
    EXPECT_EQ(PumpThread::LiveCount(), 1);
}

TEST(KetrionFlashWindow, ClosingDuringARunStopsThePumpAndClosesTheAdapter) {
    // Closing the window directly and pressing Escape must both stop the pump and close the
    // adapter.
    for (bool viaEscape : {false, true}) {
        EngineFixture f;
        f.link.silent = true;  // the run hangs waiting for echoes
        auto dlg = std::make_unique<CKetrionFlashDlg>(f.pumpEngine, f.link, "");
        dlg->show();
        dlg->LoadHexPath(QString::fromStdString(WriteImage()));
        dlg->OnUpdateFw();
        // Three frames sent means the run is under way before the window goes.
        ASSERT_TRUE(WaitUntil([&] { return f.link.Sent().size() >= 3; }));
        if (viaEscape)
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        else
            dlg->close();
        EXPECT_FALSE(dlg->Pump().IsRunning());
        EXPECT_EQ(PumpThread::LiveCount(), 0);
        EXPECT_EQ(f.link.Calls().back(), "close");
        dlg.reset();
        // After the window is gone, a late driver text must touch nothing.
        LogToListBox(0, "late driver text");  // no window any more: ignored
    }
}

TEST(KetrionFlashWindow, AboutBoxFromTheContextMenu) {
    ScriptedEngine engine;
    RecordingLink link;
    CKetrionFlashDlg dlg(engine, link, "");
    EXPECT_EQ(dlg.contextMenuPolicy(), Qt::ActionsContextMenu);
    auto* about = dlg.findChild<QAction*>("actionAbout");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), expect::kAboutMenuItem);
    CAboutDlg box(&dlg);
    EXPECT_EQ(box.windowTitle(), expect::kAboutTitle);
    EXPECT_EQ(box.findChild<QLabel*>("aboutVersion")->text(), expect::kAboutVersion);
    EXPECT_TRUE(box.findChild<QPushButton*>("idc1")->isDefault());
    // Says where the documentation is installed, found from the program's folder (the prefix may
    // be chosen at install time), readable in full.
    auto* docs = box.findChild<QLabel*>("aboutNotice");
    // The documentation folder is expected one level above the program's folder, under share/doc.
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/..") + "/share/doc/";
    EXPECT_TRUE(docs->text().startsWith("Documentation: " + installed)) << docs->text().toStdString();
    // The label is at least as wide as its text needs, and it ends inside the box.
    EXPECT_GE(docs->width(), docs->sizeHint().width());
    EXPECT_LE(docs->geometry().right(), box.width());
}

TEST(AboutBox, DocumentationFolderFromTheProgramsFolder) {
    const struct {
        const char* programDir;
        const char* docDir;
        const char* installed;
    } cases[] = {
        {"/opt/kf/bin", "../share/doc/NuvoCanToolChain", "/opt/kf/share/doc/NuvoCanToolChain"},
        {"/home/u/.local/bin", "../share/doc/x", "/home/u/.local/share/doc/x"},
        {"/opt/kf/bin", "/usr/share/doc/x", "/usr/share/doc/x"},  // given absolute: kept
    };
    // A relative documentation folder is resolved against the program's folder, with ".." removed:
    // /opt/kf/bin with ../share/doc/x gives /opt/kf/share/doc/x. An absolute one is kept as given.
    for (const auto& c : cases) EXPECT_EQ(InstalledDocDir(c.programDir, c.docDir), c.installed) << c.docDir;
}

TEST(WindowSimulation, EnvironmentVariables) {
    // With every variable unset, simulation is off and there is no error.
    auto s = SimulationFromEnvironment(nullptr, nullptr, nullptr);
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.error.empty());
    s = SimulationFromEnvironment("0", nullptr, nullptr);
    EXPECT_FALSE(s.enabled);
    s = SimulationFromEnvironment("1", "250", "lost=0.1");
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.preparePauseMs, 250u);
    EXPECT_EQ(s.faults, "lost=0.1");
    EXPECT_TRUE(s.error.empty());
    // Shortening the pause of a real device is refused, as is a pause that is no number.
    EXPECT_FALSE(SimulationFromEnvironment(nullptr, "250", nullptr).error.empty());
    EXPECT_FALSE(SimulationFromEnvironment("", nullptr, "silent").error.empty());
    EXPECT_FALSE(SimulationFromEnvironment("1", "2s", nullptr).error.empty());
    // A pause too large for the window is refused as well.
    EXPECT_FALSE(SimulationFromEnvironment("1", "70000", nullptr).error.empty());
}

}  // namespace
}  // namespace ketrion::gui
