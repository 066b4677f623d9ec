// The update window on Windows, a native dialog: path box, "Load HEX", "Open FENTRA",
// "Update FW", progress bar and status list, with one pump thread behind it moving frames
// between the adapter and the engine. Same texts and rules as the Qt window of the Linux build.
#pragma once

#include <windows.h>
// windows.h makes LoadImage a macro; here it is the engine's operation (LoadImageW is called by
// its own name).
#undef LoadImage

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoProgressWatch.h"
#include "ketrion/PumpSession.h"
#include "ketrion/FlashRecord.h"
#include "resource.h"

namespace ketrion::gui {

inline constexpr UINT kProgressTimerMs = 200;
// Filter pairs of the "Load HEX" file dialog, in the form the open-file dialog takes them (the
// literal's own terminator ends the list).
inline constexpr wchar_t kHexFileFilter[] = L"Config files *.hex\0*.HEX\0All files *.*\0*.*\0";
inline constexpr const wchar_t* kHexDefaultExtension = L"hex";

// The text after the program name of a Windows command line (a quoted or plain first word),
// leading blanks skipped and everything else kept, blanks included.
std::wstring CommandLineAfterProgramName(std::wstring_view full);

// UTF-8 <-> UTF-16 for the texts the window shows.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view text);

// The driver's log callback: appends the text to the window's status list on the window's
// thread. A list already holding nine or more lines is emptied first.
void LogToListBox(int code, const char* text);

class CKetrionFlashDlg {
public:
    // Called once per completed run after "Reboot OK" with the records written; a non-empty
    // result (UTF-8) is appended as a line.
    using RunCompleteCheck = std::function<std::string(const std::vector<FlashRecord>&)>;
    // Asks the user for a HEX file; nothing when cancelled.
    using FileChooser = std::function<std::optional<std::wstring>(HWND owner)>;

    // commandLine: the text after the program name (UTF-8).
    CKetrionFlashDlg(UpdateEngine& engine, AdapterLink& link, std::string commandLine);
    ~CKetrionFlashDlg();
    CKetrionFlashDlg(const CKetrionFlashDlg&) = delete;
    CKetrionFlashDlg& operator=(const CKetrionFlashDlg&) = delete;

    // Creates the window from its template and initialises it: adapter, pump, progress timer.
    // False when the window could not be created.
    bool Create();
    HWND Window() const { return m_hwnd; }
    // Runs the window's messages until it is closed.
    void RunMessageLoop();

    void SetRunCompleteCheck(RunCompleteCheck check) { m_runCompleteCheck = std::move(check); }
    // Replaces the open-file dialog behind "Load HEX" (tests choose their files this way).
    void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    // The preparation pause the engine was given, for the estimate shown when a file loads.
    void SetPreparePause(std::chrono::milliseconds pause) { m_preparePause = pause; }
    // How long a run may make no progress before the window says that the device does not answer.
    void SetNoProgressTimeout(std::chrono::steady_clock::duration timeout) {
        m_noProgress = NoProgressWatch(timeout);
    }

    bool AdapterOpen() const { return m_session.AdapterOpen(); }
    PumpThread& Pump() { return m_session.Pump(); }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnCommand(int id);
    void OnLoadHex();
    void LoadHexPath(const std::wstring& path);
    void OnOpenFentra();
    void OnUpdateFw();
    void OnTimer();
    void ShowPause();
    void WatchProgress(const UpdateProgress& p);
    void PlaceControls(int width, int height);
    void Shutdown();
    void Close();

    // The window's own lines: never empty the list.
    void AppendLine(const std::wstring& text);
    void AppendLine(std::string_view utf8) { AppendLine(Widen(utf8)); }
    // Driver texts: a list already holding nine or more lines is emptied first.
    void AppendDriverLine(const std::wstring& text);
    void TakeQueuedDriverTexts();
    void ScrollListToEnd();
    int LineHeight(const std::wstring& line);
    void MeasureLine(MEASUREITEMSTRUCT& item);
    void DrawLine(const DRAWITEMSTRUCT& item);
    void SetProgress(int position);
    void SetProgressText(const std::wstring& text);
    std::wstring PercentText() const;

    friend void LogToListBox(int code, const char* text);

    UpdateEngine& m_engine;
    PumpSession m_session;
    AdapterChoice m_choice;
    HWND m_hwnd = nullptr;
    HWND m_List = nullptr;
    HWND m_Progress = nullptr;
    HICON m_hIcon = nullptr;
    DWORD m_threadId = 0;
    bool m_quitOnDestroy = false;
    bool m_shutDown = false;
    bool m_pauseShown = false;
    std::wstring m_Path;
    std::wstring m_lineBeingAdded;     // measured while the list inserts it
    std::vector<FlashRecord> m_image;  // the records loaded last
    RunCompleteCheck m_runCompleteCheck;
    FileChooser m_chooseFile;
    bool m_runActive = false;  // from "Update FW" until the run completes
    std::chrono::steady_clock::time_point m_runStarted;
    std::chrono::steady_clock::time_point m_pauseAnnounced;  // end of the pause last announced
    std::chrono::milliseconds m_preparePause;
    NoProgressWatch m_noProgress;
    // The window as the template draws it: its client size, its outer size (the smallest it may
    // get) and the controls' places, from which they grow when the window does.
    SIZE m_drawnClient{};
    SIZE m_drawnWindow{};
    RECT m_drawnRects[6]{};
};

}  // namespace ketrion::gui
