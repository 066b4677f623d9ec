// The update window's behaviour: initialisation, the three buttons, the progress timer and the
// status list fed by the driver's texts.
#include "KetrionFlashDlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "AboutDlg.h"
#include "DialogUnits.h"
#include "ketrion/BootloaderEngine.h"
#include "ketrion/HexReader.h"
#include "ketrion/RunEstimate.h"

namespace ketrion::gui {
namespace {

// Lines the list holds before a driver text empties it.
constexpr int kMaxDriverListLines = 8;
// The window's size as drawn; it may grow, and the path, bar and list grow with it.
constexpr int kDrawnWidthDu = 320;
constexpr int kDrawnHeightDu = 110;
const QString kPercentFormat = QStringLiteral("%p%");

QString Count(std::size_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

QString Seconds(std::chrono::steady_clock::duration d) {
    return QStringLiteral("%1 s").arg(std::chrono::duration<double>(d).count(), 0, 'f', 1);
}

std::size_t WordCount(const std::vector<FlashRecord>& records) {
    std::size_t words = 0;
    for (const FlashRecord& r : records) words += r.WordCount;
    return words;
}

// The log callback has no context argument; the open window lends it its status list. Cleared
// only after the adapter is closed, so no driver thread can still be calling.
std::atomic<CKetrionFlashDlg*> g_LogList{nullptr};

}  // namespace

QString ControlName(int id) { return QStringLiteral("idc%1").arg(id); }

void LogToListBox(int /*code*/, const char* text) {
    CKetrionFlashDlg* window = g_LogList.load();
    if (!window) return;
    const QString line = QString::fromLocal8Bit(text ? text : "");
    if (QThread::currentThread() == window->thread()) {
        window->AppendDriverLine(line);
        return;
    }
    // Driver texts come from its service threads: queue them to the window's thread. Waiting
    // for the window here could deadlock against a close that joins those threads.
    QMetaObject::invokeMethod(
        window, [window, line] { window->AppendDriverLine(line); }, Qt::QueuedConnection);
}

std::unique_ptr<QFileDialog> MakeHexFileDialog(QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setDefaultSuffix("hex");
    dialog->setOption(QFileDialog::ReadOnly, false);
    // Linux file names are case-sensitive; accept both spellings of the extension.
    dialog->setNameFilters({"Config files *.hex (*.HEX *.hex)", "All files *.* (*)"});
    return dialog;
}

CKetrionFlashDlg::CKetrionFlashDlg(UpdateEngine& engine, AdapterLink& link, QString commandLine,
                                   QWidget* parent)
    : QDialog(parent),
      m_engine(engine),
      m_session(engine, link, &LogToListBox),
      m_preparePause(CBootloaderEngine::kPrepareDelayMs) {
    m_choice = AdapterChoiceFromCommandLine(commandLine.toStdString());
    BuildControls();
    Initialise();
}

CKetrionFlashDlg::~CKetrionFlashDlg() { Shutdown(); }

void CKetrionFlashDlg::BuildControls() {
    setObjectName("dialog102");
    setWindowTitle("KETRION V3 bootloader");
    resize(DuToPx(kDrawnWidthDu, kDrawnHeightDu));
    setMinimumSize(DuToPx(kDrawnWidthDu, kDrawnHeightDu));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    m_PathEdit = new QLineEdit(this);
    m_PathEdit->setReadOnly(true);

    m_LoadHex = new QPushButton("Load HEX", this);
    m_OpenFentra = new QPushButton("Open FENTRA", this);
    m_UpdateFw = new QPushButton("Update FW", this);
    // No button reacts to Enter: Enter never starts anything nor closes the window.
    for (QPushButton* b : {m_LoadHex, m_OpenFentra, m_UpdateFw}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    m_Progress = new QProgressBar(this);
    m_Progress->setRange(0, 100);
    m_Progress->setValue(0);
    m_Progress->setFormat(kPercentFormat);
    m_Progress->setAlignment(Qt::AlignCenter);
    m_Progress->setTextVisible(true);

    m_List = new QListWidget(this);
    // Long lines (file names, reasons) wrap instead of running out of sight.
    m_List->setWordWrap(true);
    m_List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_List->setResizeMode(QListView::Adjust);  // wrap again when the window is resized
    PlaceControls();

    const std::pair<QWidget*, int> ids[] = {{m_Progress, kIdProgress},     {m_List, kIdStatusList},
                                            {m_PathEdit, kIdPath},         {m_LoadHex, kIdLoadHex},
                                            {m_OpenFentra, kIdOpenFentra}, {m_UpdateFw, kIdUpdateFw}};
    for (auto [widget, id] : ids) {
        widget->setObjectName(ControlName(id));
        widget->setProperty("controlId", id);
    }

    connect(m_LoadHex, &QPushButton::clicked, this, &CKetrionFlashDlg::OnLoadHex);
    connect(m_OpenFentra, &QPushButton::clicked, this, &CKetrionFlashDlg::OnOpenFentra);
    connect(m_UpdateFw, &QPushButton::clicked, this, &CKetrionFlashDlg::OnUpdateFw);

    // Linux offers no reachable system menu; the about entry lives in the context menu.
    auto* about = new QAction(kAboutMenuText, this);
    about->setObjectName("actionAbout");
    connect(about, &QAction::triggered, this, [this] {
        CAboutDlg box(this);
        box.exec();
    });
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    m_Timer = new QTimer(this);
    m_Timer->setInterval(kProgressTimerMs);
    connect(m_Timer, &QTimer::timeout, this, &CKetrionFlashDlg::OnTimer);
    m_Timer->start();
}

// The controls keep their places; the path box, the bar and the list take the room a larger
// window gives, the list also in height.
void CKetrionFlashDlg::PlaceControls() {
    const QSize drawn = DuToPx(kDrawnWidthDu, kDrawnHeightDu);
    const int dx = std::max(0, width() - drawn.width());
    const int dy = std::max(0, height() - drawn.height());
    m_PathEdit->setGeometry(DuRect(2, 2, 316, 13).adjusted(0, 0, dx, 0));
    m_LoadHex->setGeometry(DuRect(2, 17, 62, 13));
    m_OpenFentra->setGeometry(DuRect(68, 17, 62, 13));
    m_UpdateFw->setGeometry(DuRect(133, 17, 62, 13));
    m_Progress->setGeometry(DuRect(2, 32, 316, 15).adjusted(0, 0, dx, 0));
    m_List->setGeometry(DuRect(2, 50, 316, 58).adjusted(0, 0, dx, dy));
}

void CKetrionFlashDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceControls();
}

void CKetrionFlashDlg::Initialise() {
    g_LogList.store(this);
    if (m_choice.bySerial) {
        AppendLine("FENTRA serial number: ");
        AppendLine(QString::fromStdString(m_choice.text));
    } else {
        AppendLine("FENTRA device number 0");
    }
    AppendLine(m_session.Open(m_choice) ? "FENTRA OK" : "FENTRA Error");
}

void CKetrionFlashDlg::AppendLine(const QString& text) {
    m_List->addItem(text);
    m_List->scrollToBottom();
}

void CKetrionFlashDlg::AppendDriverLine(const QString& text) {
    if (m_List->count() > kMaxDriverListLines) {
        m_List->clear();
        m_List->repaint();
    }
    AppendLine(text);
}

void CKetrionFlashDlg::OnLoadHex() {
    auto dialog = MakeHexFileDialog(this);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    LoadHexPath(dialog->selectedFiles().front());
}

void CKetrionFlashDlg::LoadHexPath(const QString& path) {
    if (m_runActive) {
        // A real device keeps what was written so far; the user must know the run is gone.
        AppendLine(
            "Run stopped by \"Load HEX\": the device holds a partial image until the next \"Update FW\"");
        m_runActive = false;
    }
    m_Path = path;
    m_PathEdit->setText(m_Path);
    HexImage image = ReadHexFile(path.toLocal8Bit().toStdString());
    m_image = image.Records;
    m_engine.LoadImage(std::move(image.Records));
    const std::string shown = path.toLocal8Bit().toStdString();
    const std::vector<std::string> details = DescribeHexDetails(image.Report, shown);
    if (image.Report.Status == HexLoadStatus::kLoaded) {
        const std::size_t words = WordCount(m_image);
        AppendLine(QStringLiteral("Loaded %1: %2, %3; writing takes about %4")
                       .arg(path, Count(m_image.size(), "record", "records"), Count(words, "word", "words"),
                            Seconds(EstimatedRunTime(words, m_preparePause))));
        for (const std::string& line : details) AppendLine(QString::fromLocal8Bit(line));
        return;
    }
    // The verdict goes last, so the list ends on it and it stays in view below its line numbers.
    for (const std::string& line : details) AppendLine(QString::fromLocal8Bit(line));
    AppendLine(QString::fromLocal8Bit(DescribeHexLoad(image.Report, shown)));
}

void CKetrionFlashDlg::OnOpenFentra() {
    const bool open = m_session.Reopen(m_choice);
    AppendLine(open ? "FENTRA OK" : "FENTRA Error");
    m_noProgress.Restart(std::chrono::steady_clock::now());  // a new pump: the wait starts again
}

void CKetrionFlashDlg::OnUpdateFw() {
    const std::size_t records = m_engine.RecordCount();
    if (records == 0) {
        // An empty range would turn the bar into an endless busy animation; say what is missing.
        AppendLine("No image to write: load a valid HEX file with \"Load HEX\" first");
        return;
    }
    m_engine.StartUpdate();
    const UpdateProgress p = m_engine.TakeProgress();
    // The whole record count: a 16-bit range would wrap for images of more than 65535 records.
    m_Progress->setRange(0, static_cast<int>(records));
    m_Progress->setValue(p.recordIndex);
    m_Progress->setFormat(kPercentFormat);
    m_runActive = true;
    m_runStarted = std::chrono::steady_clock::now();
    m_pauseAnnounced = {};
    m_noProgress.Restart(m_runStarted);
    if (m_session.AdapterOpen()) {
        AppendLine("Update started: " + Count(WordCount(m_image), "word", "words") + " in " +
                   Count(records, "record", "records"));
    } else {
        AppendLine("No FENTRA adapter open: press \"Open FENTRA\"; the update starts as soon as it is open");
    }
}

// The preparation pause is long and silent: count it down on the progress bar.
void CKetrionFlashDlg::ShowPause() {
    const auto now = std::chrono::steady_clock::now();
    const auto pauseEnd = m_session.Pump().LongPauseUntil();
    if (!m_runActive || !m_session.Pump().IsRunning() || pauseEnd <= now) {
        if (m_Progress->format() != kPercentFormat) m_Progress->setFormat(kPercentFormat);
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::seconds>(pauseEnd - now).count();
    if (pauseEnd != m_pauseAnnounced) {
        m_pauseAnnounced = pauseEnd;
        AppendLine(QStringLiteral("Device prepares its flash: waiting %1 s before the first word").arg(left));
    }
    m_Progress->setFormat(QStringLiteral("Device prepares its flash: %1 s left").arg(left));
}

void CKetrionFlashDlg::OnTimer() {
    const UpdateProgress p = m_engine.TakeProgress();
    if (p.done) {
        AppendLine("Reboot OK");
        if (m_runActive)
            AppendLine("Verified " + Count(WordCount(m_image), "word", "words") + " in " +
                       Seconds(std::chrono::steady_clock::now() - m_runStarted));
        m_runActive = false;
        if (m_runCompleteCheck) {
            if (QString line = m_runCompleteCheck(m_image); !line.isEmpty()) AppendLine(line);
        }
    }
    if (m_engine.RecordCount() > 0) m_Progress->setValue(p.recordIndex);
    ShowPause();
    WatchProgress(p);
}

// A silent device is asked again for ever; after the time-out the user is told, once per stall.
void CKetrionFlashDlg::WatchProgress(const UpdateProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    PumpThread& pump = m_session.Pump();
    if (!m_runActive || !pump.IsRunning()) {
        m_noProgress.Restart(now);  // no run, or no adapter to run it on: nothing is overdue
        return;
    }
    const std::string line = m_noProgress.Check(now, p.recordIndex, m_engine.RecordCount(),
                                                pump.Counters().readBackAnswers, pump.LongPauseUntil());
    if (!line.empty()) AppendLine(QString::fromStdString(line));
}

void CKetrionFlashDlg::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    m_Timer->stop();
    m_session.Shutdown();
    g_LogList.store(nullptr);
}

void CKetrionFlashDlg::closeEvent(QCloseEvent* event) {
    Shutdown();
    QDialog::closeEvent(event);
}

void CKetrionFlashDlg::done(int result) {
    Shutdown();
    QDialog::done(result);
}

void CKetrionFlashDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace ketrion::gui
