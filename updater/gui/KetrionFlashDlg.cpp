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
#include <QThread>
#include <QTimer>
#include <atomic>

#include "AboutDlg.h"
#include "DialogUnits.h"

namespace ketrion::gui {
namespace {

// Lines the list holds before a driver text empties it.
constexpr int kMaxDriverListLines = 8;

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
    QMetaObject::invokeMethod(window, [window, line] { window->AppendDriverLine(line); },
                              Qt::QueuedConnection);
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

CKetrionFlashDlg::CKetrionFlashDlg(PumpEngine& engine, PumpLink& link, QString commandLine, QWidget* parent)
    : QDialog(parent), m_engine(engine), m_session(engine, link, &LogToListBox) {
    m_choice = AdapterChoiceFromCommandLine(commandLine.toStdString());
    BuildControls();
    Initialise();
}

CKetrionFlashDlg::~CKetrionFlashDlg() { Shutdown(); }

void CKetrionFlashDlg::BuildControls() {
    setObjectName("dialog102");
    setWindowTitle("KETRION V3 bootloader");
    resize(DuToPx(320, 110));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    m_PathEdit = new QLineEdit(this);
    m_PathEdit->setReadOnly(true);
    m_PathEdit->setGeometry(DuRect(2, 2, 316, 13));

    m_LoadHex = new QPushButton("Load HEX", this);
    m_LoadHex->setGeometry(DuRect(2, 17, 62, 13));
    m_OpenFentra = new QPushButton("Open FENTRA", this);
    m_OpenFentra->setGeometry(DuRect(68, 17, 62, 13));
    m_UpdateFw = new QPushButton("Update FW", this);
    m_UpdateFw->setGeometry(DuRect(133, 17, 62, 13));
    // No button reacts to Enter: Enter never starts anything nor closes the window.
    for (QPushButton* b : {m_LoadHex, m_OpenFentra, m_UpdateFw}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    m_Progress = new QProgressBar(this);
    m_Progress->setGeometry(DuRect(2, 32, 316, 15));
    m_Progress->setRange(0, 100);
    m_Progress->setValue(0);
    m_Progress->setTextVisible(false);

    m_List = new QListWidget(this);
    m_List->setGeometry(DuRect(2, 50, 316, 58));

    const std::pair<QWidget*, int> ids[] = {{m_Progress, kIdProgress}, {m_List, kIdStatusList},
                                            {m_PathEdit, kIdPath},     {m_LoadHex, kIdLoadHex},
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
    m_Path = path;
    m_engine.LoadHexFile(path.toLocal8Bit().toStdString());
    m_PathEdit->setText(m_Path);
}

void CKetrionFlashDlg::OnOpenFentra() {
    const bool open = m_session.Reopen(m_choice);
    AppendLine(open ? "FENTRA OK" : "FENTRA Error");
}

void CKetrionFlashDlg::OnUpdateFw() {
    m_engine.StartUpdate();
    const PumpProgress p = m_engine.TakeProgress();
    // The whole record count: a 16-bit range would wrap for images of more than 65535 records.
    m_Progress->setRange(0, static_cast<int>(m_engine.RecordCount()));
    m_Progress->setValue(p.recordIndex);
}

void CKetrionFlashDlg::OnTimer() {
    const PumpProgress p = m_engine.TakeProgress();
    if (p.done) {
        AppendLine("Reboot OK");
        if (m_runCompleteCheck) {
            if (QString line = m_runCompleteCheck(); !line.isEmpty()) AppendLine(line);
        }
    }
    if (m_engine.RecordCount() > 0) m_Progress->setValue(p.recordIndex);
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
