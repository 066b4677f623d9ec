// The update window: path box, "Load HEX", "Open FENTRA", "Update FW", progress bar and status
// list, with one pump thread behind it moving frames between the adapter and the engine.
#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "NoProgressWatch.h"
#include "ketrion/PumpSession.h"
#include "ketrion/FlashRecord.h"

class QFileDialog;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ketrion::gui {

// Control ids of the window; object names are "idc" + id (e.g. "idc1003").
enum ControlId : int {
    kIdProgress = 1000,
    kIdStatusList = 1001,
    kIdPath = 1002,
    kIdLoadHex = 1003,
    kIdOpenFentra = 1004,
    kIdUpdateFw = 1005,
};
QString ControlName(int id);

inline constexpr int kProgressTimerMs = 200;

// The driver's log callback: appends the text to the window's status list (on the window's
// thread). A list already holding nine or more lines is emptied first.
void LogToListBox(int code, const char* text);

// The "Load HEX" file dialog with its extension and filters.
std::unique_ptr<QFileDialog> MakeHexFileDialog(QWidget* parent);

class CKetrionFlashDlg : public QDialog {
    Q_OBJECT
public:
    // commandLine: the program's arguments after its name, joined by blanks.
    CKetrionFlashDlg(UpdateEngine& engine, AdapterLink& link, QString commandLine, QWidget* parent = nullptr);
    ~CKetrionFlashDlg() override;

    // Called once per completed run after "Reboot OK" with the records written; a non-empty
    // result is appended as a line.
    using RunCompleteCheck = std::function<QString(const std::vector<FlashRecord>&)>;
    void SetRunCompleteCheck(RunCompleteCheck check) { m_runCompleteCheck = std::move(check); }
    // The preparation pause the engine was given, for the estimate shown when a file loads.
    void SetPreparePause(std::chrono::milliseconds pause) { m_preparePause = pause; }
    // How long a run may make no progress before the window says that the device does not answer.
    void SetNoProgressTimeout(std::chrono::steady_clock::duration timeout) {
        m_noProgress = NoProgressWatch(timeout);
    }

    // "Load HEX" after the file dialog was confirmed: reads and checks the file, and says in the
    // status list what was loaded or why nothing was.
    void LoadHexPath(const QString& path);
    void OnOpenFentra();
    void OnUpdateFw();
    const QString& Path() const { return m_Path; }
    bool AdapterOpen() const { return m_session.AdapterOpen(); }
    PumpThread& Pump() { return m_session.Pump(); }

    // Appends a line without the nine-line rule (the window's own lines).
    void AppendLine(const QString& text);
    // Appends a driver text with the nine-line rule.
    void AppendDriverLine(const QString& text);

    // Esc and every other way the dialog ends stop the pump and close the adapter.
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void PlaceControls();
    void Initialise();
    void OnLoadHex();
    void OnTimer();
    void ShowPause();
    void WatchProgress(const UpdateProgress& p);
    void Shutdown();

    UpdateEngine& m_engine;
    PumpSession m_session;
    AdapterChoice m_choice;
    QString m_Path;
    std::vector<FlashRecord> m_image;  // the records loaded last
    RunCompleteCheck m_runCompleteCheck;
    bool m_runActive = false;          // from "Update FW" until the run completes
    std::chrono::steady_clock::time_point m_runStarted;
    std::chrono::steady_clock::time_point m_pauseAnnounced;  // end of the pause last announced
    std::chrono::milliseconds m_preparePause;
    NoProgressWatch m_noProgress;

    QLineEdit* m_PathEdit = nullptr;
    QPushButton* m_LoadHex = nullptr;
    QPushButton* m_OpenFentra = nullptr;
    QPushButton* m_UpdateFw = nullptr;
    QProgressBar* m_Progress = nullptr;
    QListWidget* m_List = nullptr;
    QTimer* m_Timer = nullptr;
    bool m_shutDown = false;
};

}  // namespace ketrion::gui
