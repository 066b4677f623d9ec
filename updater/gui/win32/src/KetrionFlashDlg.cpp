// The update window's behaviour on Windows: initialisation, the three buttons, the progress
// timer, the status list fed by the driver's texts, and the about box in the system menu.
#include "KetrionFlashDlg.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include "ketrion/BootloaderEngine.h"
#include "ketrion/HexReader.h"
#include "ketrion/RunEstimate.h"
#include "ketrion/Version.h"

namespace ketrion::gui {
namespace {

// Lines the list holds before a driver text empties it.
constexpr LRESULT kMaxDriverListLines = 8;
// It only needs to tell the progress timer apart in WM_TIMER.
constexpr UINT_PTR kProgressTimerId = 1;
// Posted to the window when a driver thread queued a text.
constexpr UINT kWmDriverText = WM_APP + 1;
// The controls in the order of m_drawnRects.
constexpr int kControlIds[] = {IDC_PATH,      IDC_LOAD_HEX, IDC_OPEN_FENTRA,
                               IDC_UPDATE_FW, IDC_PROGRESS, IDC_STATUS_LIST};
constexpr int kLineMargin = 2;  // pixels left and right of a status line
// The property under which Subclass keeps a control's previous window procedure.
constexpr const wchar_t* kOldProcProperty = L"KetrionFlash.OldProc";

// Count(1, "word", "words") gives "1 word"; Count(3, "word", "words") gives "3 words".
std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One decimal place: a duration of 2.46 s gives "2.5 s".
std::string Seconds(std::chrono::steady_clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

std::size_t WordCount(const std::vector<FlashRecord>& records) {
    std::size_t words = 0;
    for (const FlashRecord& r : records) words += r.WordCount;
    return words;
}

// The log callback has no context argument; the open window lends it its status list. Texts
// from driver threads wait here until the window's thread takes them: waiting for the window
// on a driver thread could deadlock against a close that joins those threads.
std::mutex g_logMutex;
// The window that receives driver texts, or null when no window is open or it has shut down.
CKetrionFlashDlg* g_LogList = nullptr;  // guarded by g_logMutex
std::deque<std::wstring> g_queuedTexts;  // guarded by g_logMutex

// A null text becomes empty. The conversion takes two passes: the first measures the wide length,
// the second converts.
std::wstring DriverText(const char* text) {
    // Driver texts are in the system's code page.
    const std::string_view in = text ? text : "";
    if (in.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, in.data(), static_cast<int>(in.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, in.data(), static_cast<int>(in.size()), out.data(), n);
    return out;
}

// The HEX reader opens files by narrow name, which Windows takes in the system's code page. A
// name that code page cannot spell is passed by its short (8.3) form, which it always can.
std::string PathForNarrowOpen(const std::wstring& path) {
    // WC_NO_BEST_FIT_CHARS makes an unspellable character become the default character and sets
    // usedDefault, instead of being mapped to a look-alike.
    auto toAnsi = [](const std::wstring& wide, bool& lossy) {
        BOOL usedDefault = FALSE;
        const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(),
                                          static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
        std::string out(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()),
                            out.data(), n, nullptr, &usedDefault);
        lossy = usedDefault != FALSE;
        return out;
    };
    bool lossy = false;
    std::string ansi = toAnsi(path, lossy);
    if (!lossy) return ansi;
    const DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
    // When no short form can be had, the lossy name is returned.
    if (n == 0) return ansi;  // the open then fails and says so
    std::wstring shortPath(n, L'\0');
    shortPath.resize(GetShortPathNameW(path.c_str(), shortPath.data(), n));
    std::string shortAnsi = toAnsi(shortPath, lossy);
    // If even the short form cannot be spelt, the original conversion is returned.
    return lossy ? ansi : shortAnsi;
}

std::wstring WindowText(HWND hwnd) {
    // One extra character for the terminator; the resize then keeps only the characters actually
    // copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A control whose window procedure the dialog extends keeps its own procedure under a property,
// so the extension can pass every message it does not handle on to it.
void Subclass(HWND control, WNDPROC proc) {
    const auto old =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
    // Saved so that CallOldProc can find the previous procedure again.
    SetPropW(control, kOldProcProperty, reinterpret_cast<HANDLE>(old));
}

LRESULT CallOldProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kOldProcProperty));
    // WM_NCDESTROY is the last message a window gets, so the property is removed there; the
    // message still goes on to the old procedure.
    if (message == WM_NCDESTROY) RemovePropW(hwnd, kOldProcProperty);
    return old ? CallWindowProcW(old, hwnd, message, wParam, lParam)
               : DefWindowProcW(hwnd, message, wParam, lParam);
}

// The buttons take Enter as a key of their own (and ignore it), so the dialog manager never turns
// Enter into a click of the focused button: Enter never starts anything nor closes the window.
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_GETDLGCODE carries the pending message in lParam. For Return, adding DLGC_WANTMESSAGE
    // makes the dialog manager hand the key to the button instead of acting on it.
    if (message == WM_GETDLGCODE && lParam != 0) {
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if ((msg->message == WM_KEYDOWN || msg->message == WM_CHAR) && msg->wParam == VK_RETURN)
            return CallOldProc(hwnd, message, wParam, lParam) | DLGC_WANTMESSAGE;
    }
    return CallOldProc(hwnd, message, wParam, lParam);
}

// The progress bar shows its window text (the percentage, or the countdown of the device's
// preparation pause) centred over the bar.
LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The control paints its bar first; the text is then drawn over it.
    const LRESULT result = CallOldProc(hwnd, message, wParam, lParam);
    if (message == WM_PAINT) {
        const std::wstring text = WindowText(hwnd);
        if (HDC dc = GetDC(hwnd)) {
            RECT rc;
            GetClientRect(hwnd, &rc);
            // The parent dialog's font, so the text matches the other controls.
            const auto font = reinterpret_cast<HFONT>(SendMessageW(GetParent(hwnd), WM_GETFONT, 0, 0));
            const HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
            if (oldFont) SelectObject(dc, oldFont);
            ReleaseDC(hwnd, dc);
        }
    }
    return result;
}

std::optional<std::wstring> AskForHexFile(HWND owner) {
    // A buffer large enough for long paths. A cancelled or failed dialog gives nullopt, and
    // nothing is loaded.
    wchar_t file[32768] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = kHexFileFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = static_cast<DWORD>(std::size(file));
    ofn.lpstrDefExt = kHexDefaultExtension;
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (!GetOpenFileNameW(&ofn)) return std::nullopt;
    return std::wstring(file);
}

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            SetDlgItemTextW(hwnd, IDC_ABOUT_VERSION,
                            Widen(std::string("KetrionFlash, Version ") + kKetrionFlashVersion).c_str());
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(hwnd, LOWORD(wParam));
                return TRUE;
            }
            break;
    }
    return FALSE;
}

}  // namespace

// The first word is the program name, quoted or not, and the blanks after it are skipped: "\"C:\\a
// b\\k.exe\"  -S1" gives "-S1". An unclosed quote takes the whole text, so the result is empty.
std::wstring CommandLineAfterProgramName(std::wstring_view full) {
    std::size_t i = 0;
    if (!full.empty() && full.front() == L'"') {
        const std::size_t close = full.find(L'"', 1);
        i = close == std::wstring_view::npos ? full.size() : close + 1;
    } else {
        while (i < full.size() && full[i] != L' ' && full[i] != L'\t') ++i;
    }
    while (i < full.size() && (full[i] == L' ' || full[i] == L'\t')) ++i;
    return std::wstring(full.substr(i));
}

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// The text is converted before the lock is taken. On the window's own thread it is appended
// directly, after the mutex is released, so the lock is never held while the list changes; on any
// other thread it is queued and the window is only posted to, never waited for.
void LogToListBox(int /*code*/, const char* text) {
    std::wstring line = DriverText(text);
    std::unique_lock lock(g_logMutex);
    CKetrionFlashDlg* window = g_LogList;
    if (!window) return;
    if (GetCurrentThreadId() == window->m_threadId) {
        lock.unlock();
        window->AppendDriverLine(line);
        return;
    }
    g_queuedTexts.push_back(std::move(line));
    // One post per text, but the handler drains the whole queue, so later posts may find it empty.
    PostMessageW(window->m_hwnd, kWmDriverText, 0, 0);
}

// The window itself is made by Create; here only the adapter choice is taken from the command
// line.
CKetrionFlashDlg::CKetrionFlashDlg(UpdateEngine& engine, AdapterLink& link, std::string commandLine)
    : m_engine(engine),
      m_session(engine, link, &LogToListBox),
      m_chooseFile(&AskForHexFile),
      m_preparePause(CBootloaderEngine::kPrepareDelayMs) {
    m_choice = AdapterChoiceFromCommandLine(commandLine);
}

CKetrionFlashDlg::~CKetrionFlashDlg() {
    Shutdown();
    if (m_hwnd) DestroyWindow(m_hwnd);
}

// Must run on the thread that will run the message loop: LogToListBox compares against the thread
// id recorded here.
bool CKetrionFlashDlg::Create() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    m_threadId = GetCurrentThreadId();
    // this travels in lParam to WM_INITDIALOG, where DialogProc stores it.
    return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_KETRIONFLASH_DIALOG), nullptr,
                              &CKetrionFlashDlg::DialogProc, reinterpret_cast<LPARAM>(this)) != nullptr;
}

// m_quitOnDestroy makes the window's destruction post WM_QUIT. IsDialogMessage turns Esc into
// IDCANCEL and gives keyboard navigation; the loop also ends once m_hwnd is cleared.
void CKetrionFlashDlg::RunMessageLoop() {
    m_quitOnDestroy = true;
    MSG msg;
    while (m_hwnd && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (m_hwnd && IsDialogMessageW(m_hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

INT_PTR CALLBACK CKetrionFlashDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CKetrionFlashDlg*>(lParam);
        // Messages sent before WM_INITDIALOG find no pointer yet and get FALSE below.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hwnd = hwnd;
    }
    auto* self = reinterpret_cast<CKetrionFlashDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self) return FALSE;
    const INT_PTR result = self->OnMessage(message, wParam, lParam);
    // After the last message the pointer is cleared, so no later call reaches the object through
    // this window.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->m_hwnd = nullptr;
        if (self->m_quitOnDestroy) PostQuitMessage(0);
    }
    return result;
}

INT_PTR CKetrionFlashDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: OnInitDialog(); return TRUE;
        case WM_COMMAND: OnCommand(LOWORD(wParam)); return TRUE;
        case WM_SYSCOMMAND:
            // The low four bits of a system command's wParam are the system's own, so they are
            // masked off.
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), m_hwnd, &AboutProc,
                                0);
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(m_hIcon);
        case WM_TIMER:
            if (wParam == kProgressTimerId) OnTimer();
            return TRUE;
        case kWmDriverText: TakeQueuedDriverTexts(); return TRUE;
        case WM_MEASUREITEM:
            if (wParam == IDC_STATUS_LIST) {
                MeasureLine(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
                return TRUE;
            }
            return FALSE;
        case WM_DRAWITEM:
            if (wParam == IDC_STATUS_LIST) {
                DrawLine(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
                return TRUE;
            }
            return FALSE;
        case WM_SIZE:
            // A minimised window reports a size of zero; laying the controls out for it would
            // squash them.
            if (wParam != SIZE_MINIMIZED) PlaceControls(LOWORD(lParam), HIWORD(lParam));
            return TRUE;
        case WM_GETMINMAXINFO:
            // Never smaller than drawn: the controls would overlap.
            if (m_drawnWindow.cx > 0) {
                auto& info = *reinterpret_cast<MINMAXINFO*>(lParam);
                info.ptMinTrackSize = {m_drawnWindow.cx, m_drawnWindow.cy};
            }
            return TRUE;
        case WM_CLOSE: Close(); return TRUE;
        case WM_ENDSESSION:
        // Windows is ending the session: leave the adapter closed before the process goes.
            if (wParam) Shutdown();
            return TRUE;
        // Shutdown runs only once, so reaching it from Close, WM_ENDSESSION and here is harmless.
        case WM_DESTROY: Shutdown(); return TRUE;
        default: return FALSE;
    }
}

// The drawn rectangles are taken before any resize, and the window becomes the log target before
// the adapter is opened, so driver texts during the open reach the list.
void CKetrionFlashDlg::OnInitDialog() {
    if (wchar_t text[128]; LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, text, 128) > 0) {
        if (HMENU menu = GetSystemMenu(m_hwnd, FALSE)) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
        }
    }
    m_hIcon =
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                      0, 0, LR_DEFAULTSIZE | LR_SHARED));  // the system's to free
    if (m_hIcon) {
        SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
        SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    }
    m_List = GetDlgItem(m_hwnd, IDC_STATUS_LIST);
    m_Progress = GetDlgItem(m_hwnd, IDC_PROGRESS);
    for (int id : {IDC_LOAD_HEX, IDC_OPEN_FENTRA, IDC_UPDATE_FW})
        Subclass(GetDlgItem(m_hwnd, id), &ButtonProc);
    Subclass(m_Progress, &ProgressProc);
    // Until a run sets the record count, the bar uses the range 0 to 100.
    SendMessageW(m_Progress, PBM_SETRANGE32, 0, 100);
    SetProgress(0);
    RECT client, outer;
    GetClientRect(m_hwnd, &client);
    GetWindowRect(m_hwnd, &outer);
    m_drawnClient = {client.right, client.bottom};
    m_drawnWindow = {outer.right - outer.left, outer.bottom - outer.top};
    for (std::size_t i = 0; i < std::size(kControlIds); ++i) {
        HWND control = GetDlgItem(m_hwnd, kControlIds[i]);
        GetWindowRect(control, &m_drawnRects[i]);
        // The rectangle's two corners go from screen coordinates to the dialog's client
        // coordinates.
        MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&m_drawnRects[i]), 2);
    }

    {
        std::lock_guard lock(g_logMutex);
        g_LogList = this;
    }
    if (m_choice.bySerial) {
        AppendLine(L"FENTRA serial number: ");
        AppendLine(std::string_view(m_choice.text));
    } else {
        AppendLine(L"FENTRA device number 0");
    }
    // Open is given the same choice that the lines above report.
    AppendLine(m_session.Open(m_choice) ? L"FENTRA OK" : L"FENTRA Error");
    // The timer drives progress, the pause countdown and the stall watch until Shutdown kills it.
    SetTimer(m_hwnd, kProgressTimerId, kProgressTimerMs, nullptr);
}

void CKetrionFlashDlg::OnCommand(int id) {
    switch (id) {
        case IDC_LOAD_HEX: OnLoadHex(); break;
        case IDC_OPEN_FENTRA: OnOpenFentra(); break;
        case IDC_UPDATE_FW: OnUpdateFw(); break;
        case IDCANCEL: Close(); break;  // Esc
        default: break;                 // IDOK (Enter) does nothing
    }
}

void CKetrionFlashDlg::AppendLine(const std::wstring& text) {
    // LB_ADDSTRING measures the new item through WM_MEASUREITEM while it runs, and MeasureLine
    // reads the text from here, so it must be set before the send and cleared after.
    m_lineBeingAdded = text;
    SendMessageW(m_List, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    m_lineBeingAdded.clear();
    ScrollListToEnd();
}

void CKetrionFlashDlg::AppendDriverLine(const std::wstring& text) {
    // More than eight lines empties the list: with nine, the new text becomes the only line; with
    // eight, it becomes the ninth.
    if (SendMessageW(m_List, LB_GETCOUNT, 0, 0) > kMaxDriverListLines) {
        SendMessageW(m_List, LB_RESETCONTENT, 0, 0);
        // Repaints at once, so the emptied list is seen before the new line arrives.
        RedrawWindow(m_List, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
    AppendLine(text);
}

void CKetrionFlashDlg::TakeQueuedDriverTexts() {
    std::deque<std::wstring> texts;
    {
        std::lock_guard lock(g_logMutex);
        // If the window has shut down and is no longer the log target, the queue belongs to no
        // one, and nothing is taken.
        if (g_LogList != this) return;
        texts.swap(g_queuedTexts);
    }
    for (const std::wstring& text : texts) AppendDriverLine(text);
}

void CKetrionFlashDlg::ScrollListToEnd() {
    const auto count = static_cast<int>(SendMessageW(m_List, LB_GETCOUNT, 0, 0));
    RECT rc;
    GetClientRect(m_List, &rc);
    int top = count;
    for (int height = 0; top > 0;) {
        height += static_cast<int>(SendMessageW(m_List, LB_GETITEMHEIGHT, static_cast<WPARAM>(top - 1), 0));
        if (height > rc.bottom) break;
        --top;
    }
    SendMessageW(m_List, LB_SETTOPINDEX, static_cast<WPARAM>(top < count ? top : count - 1), 0);
}

// The controls keep their places; the path box, the bar and the list take the room a larger
// window gives, the list also in height. Its lines wrap again at the new width.
void CKetrionFlashDlg::PlaceControls(int width, int height) {
    // WM_SIZE can arrive before OnInitDialog has recorded the drawn sizes.
    if (m_drawnClient.cx == 0) return;  // sized before its drawn size was taken
    // Growth is never negative: below the drawn size the controls keep their drawn size.
    const int dx = std::max(0, width - static_cast<int>(m_drawnClient.cx));
    const int dy = std::max(0, height - static_cast<int>(m_drawnClient.cy));
    for (std::size_t i = 0; i < std::size(kControlIds); ++i) {
        const int id = kControlIds[i];
        const RECT& r = m_drawnRects[i];
        const bool grows = id == IDC_PATH || id == IDC_PROGRESS || id == IDC_STATUS_LIST;
        const int cx = r.right - r.left + (grows ? dx : 0);
        const int cy = r.bottom - r.top + (id == IDC_STATUS_LIST ? dy : 0);
        SetWindowPos(GetDlgItem(m_hwnd, id), nullptr, r.left, r.top, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Every line is measured again, because the new width changes where its words wrap.
    const auto count = SendMessageW(m_List, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring text(static_cast<std::size_t>(SendMessageW(m_List, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            SendMessageW(m_List, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
        SendMessageW(m_List, LB_SETITEMHEIGHT, static_cast<WPARAM>(i), LineHeight(text));
    }
    InvalidateRect(m_hwnd, nullptr, TRUE);
}

// Lines wrap at the list's width, so long file names and reasons stay readable.
void CKetrionFlashDlg::MeasureLine(MEASUREITEMSTRUCT& item) {
    item.itemHeight = static_cast<UINT>(LineHeight(m_lineBeingAdded));
}

// The width left for text is the list's width minus its edges, a scroll bar and both margins, with
// at least 20 pixels. DT_CALCRECT gives the wrapped height, which is kept between 1 and 255
// because a list box item may be at most 255 pixels high.
int CKetrionFlashDlg::LineHeight(const std::wstring& text) {
    HWND list = GetDlgItem(m_hwnd, IDC_STATUS_LIST);
    RECT rc;
    GetWindowRect(list, &rc);
    // The scroll bar's width is always subtracted, so a line wraps the same whether the bar is
    // shown or not.
    const int width = (rc.right - rc.left) - 2 * GetSystemMetrics(SM_CXEDGE) -
                      GetSystemMetrics(SM_CXVSCROLL) - 2 * kLineMargin;
    RECT box{0, 0, width > 20 ? width : 20, 0};
    HDC dc = GetDC(list);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
    const HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    // An empty line is measured as a blank, so it still gets the height of one line of text.
    const std::wstring line = text.empty() ? std::wstring(L" ") : text;
    DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &box,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    if (oldFont) SelectObject(dc, oldFont);
    ReleaseDC(list, dc);
    const int height = box.bottom - box.top;
    return height < 1 ? 1 : (height > 255 ? 255 : height);
}

void CKetrionFlashDlg::DrawLine(const DRAWITEMSTRUCT& item) {
    // An item id of −1 comes with an empty list; there is no line to draw.
    if (item.itemID == static_cast<UINT>(-1)) return;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const auto length = SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0);
    if (length == LB_ERR) return;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()))));
    RECT rc = item.rcItem;
    // The same margins that LineHeight subtracts, so the text wraps where it was measured.
    rc.left += kLineMargin;
    rc.right -= kLineMargin;
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &rc,
              DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
}

// Integer percentage of the range: position 1 in 0 to 3 gives 33%, 3 gives 100%. An empty range
// gives 0%.
std::wstring CKetrionFlashDlg::PercentText() const {
    PBRANGE range{};
    SendMessageW(m_Progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    const auto position = static_cast<long long>(SendMessageW(m_Progress, PBM_GETPOS, 0, 0));
    const long long span = static_cast<long long>(range.iHigh) - range.iLow;
    const long long percent = span > 0 ? (position - range.iLow) * 100 / span : 0;
    return std::to_wstring(percent) + L"%";
}

void CKetrionFlashDlg::SetProgressText(const std::wstring& text) {
    // An unchanged text is not set again, which avoids a repaint on every timer tick.
    if (WindowText(m_Progress) == text) return;
    SetWindowTextW(m_Progress, text.c_str());
    InvalidateRect(m_Progress, nullptr, TRUE);
}

void CKetrionFlashDlg::SetProgress(int position) {
    SendMessageW(m_Progress, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    // While the pause countdown is shown, a new position must not replace its text.
    if (!m_pauseShown) SetProgressText(PercentText());
}

void CKetrionFlashDlg::OnLoadHex() {
    if (std::optional<std::wstring> path = m_chooseFile(m_hwnd)) LoadHexPath(*path);
}

void CKetrionFlashDlg::LoadHexPath(const std::wstring& path) {
    // A file loaded in the middle of a run ends that run.
    if (m_runActive) {
        // A real device keeps what was written so far; the user must know the run is gone.
        AppendLine(
            L"Run stopped by \"Load HEX\": the device holds a partial image until the next \"Update FW\"");
        m_runActive = false;
    }
    m_Path = path;
    SetDlgItemTextW(m_hwnd, IDC_PATH, m_Path.c_str());
    HexImage image = ReadHexFile(PathForNarrowOpen(path));
    // The records are copied before they are moved into the engine; the copy serves the word
    // counts and the run-complete check. A refused file also replaces them, with whatever it
    // yielded.
    m_image = image.Records;
    m_engine.LoadImage(std::move(image.Records));
    const std::string shown = Narrow(path);
    const std::vector<std::string> details = DescribeHexDetails(image.Report, shown);
    // On success the "Loaded" line comes first, followed by the details, such as warnings.
    if (image.Report.Status == HexLoadStatus::kLoaded) {
        const std::size_t words = WordCount(m_image);
        AppendLine("Loaded " + shown + ": " + Count(m_image.size(), "record", "records") + ", " +
                   Count(words, "word", "words") + "; writing takes about " +
                   Seconds(EstimatedRunTime(words, m_preparePause)));
        for (const std::string& line : details) AppendLine(line);
        return;
    }
    // The verdict goes last, so the list ends on it and it stays in view below its line numbers.
    for (const std::string& line : details) AppendLine(line);
    AppendLine(DescribeHexLoad(image.Report, shown));
}

void CKetrionFlashDlg::OnOpenFentra() {
    const bool open = m_session.Reopen(m_choice);
    AppendLine(open ? L"FENTRA OK" : L"FENTRA Error");
    // A new pump: the wait for progress starts again.
    m_noProgress.Restart(std::chrono::steady_clock::now());  // a new pump: the wait starts again
}

void CKetrionFlashDlg::OnUpdateFw() {
    const std::size_t records = m_engine.RecordCount();
    if (records == 0) {
        // An empty range would show a bar that never moves; say what is missing.
        AppendLine(L"No image to write: load a valid HEX file with \"Load HEX\" first");
        return;
    }
    // The run is armed even without an open adapter; it starts once "Open FENTRA" succeeds.
    m_engine.StartUpdate();
    const UpdateProgress p = m_engine.TakeProgress();
    // The whole record count: a 16-bit range would wrap for images of more than 65535 records.
    SendMessageW(m_Progress, PBM_SETRANGE32, 0, static_cast<LPARAM>(records));
    SetProgress(p.recordIndex);
    m_runActive = true;
    m_runStarted = std::chrono::steady_clock::now();
    // Cleared so that this run's pause is announced in the list again.
    m_pauseAnnounced = {};
    m_noProgress.Restart(m_runStarted);
    if (m_session.AdapterOpen()) {
        AppendLine("Update started: " + Count(WordCount(m_image), "word", "words") + " in " +
                   Count(records, "record", "records"));
    } else {
        AppendLine(L"No FENTRA adapter open: press \"Open FENTRA\"; the update starts as soon as it is open");
    }
}

// The preparation pause is long and silent: count it down on the progress bar.
void CKetrionFlashDlg::ShowPause() {
    const auto now = std::chrono::steady_clock::now();
    const auto pauseEnd = m_session.Pump().LongPauseUntil();
    // With no run, no pump, or the pause over, the bar goes back to its percentage.
    if (!m_runActive || !m_session.Pump().IsRunning() || pauseEnd <= now) {
        m_pauseShown = false;
        SetProgressText(PercentText());
        return;
    }
    // Rounded up: 2.4 s left is shown as "3 s left".
    const auto left = std::chrono::ceil<std::chrono::seconds>(pauseEnd - now).count();
    // The list announces each pause once, told apart by its end time.
    if (pauseEnd != m_pauseAnnounced) {
        m_pauseAnnounced = pauseEnd;
        AppendLine("Device prepares its flash: waiting " + std::to_string(left) + " s before the first word");
    }
    m_pauseShown = true;
    SetProgressText(L"Device prepares its flash: " + std::to_wstring(left) + L" s left");
}

void CKetrionFlashDlg::OnTimer() {
    // TakeProgress reports a finished run once; the test suite checks that "Reboot OK" appears
    // once per run.
    const UpdateProgress p = m_engine.TakeProgress();
    if (p.done) {
        AppendLine(L"Reboot OK");
        // "Verified" is written only for a run this window started and still had armed.
        if (m_runActive)
            AppendLine("Verified " + Count(WordCount(m_image), "word", "words") + " in " +
                       Seconds(std::chrono::steady_clock::now() - m_runStarted));
        m_runActive = false;
        if (m_runCompleteCheck) {
            if (std::string line = m_runCompleteCheck(m_image); !line.empty()) AppendLine(line);
        }
    }
    // Without records the bar keeps whatever it shows.
    if (m_engine.RecordCount() > 0) SetProgress(p.recordIndex);
    ShowPause();
    WatchProgress(p);
}

// A silent device is asked again for ever; after the time-out the user is told, once per stall.
void CKetrionFlashDlg::WatchProgress(const UpdateProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    PumpThread& pump = m_session.Pump();
    // Only an armed run on a running pump can stall.
    if (!m_runActive || !pump.IsRunning()) {
        m_noProgress.Restart(now);  // no run, or no adapter to run it on: nothing is overdue
        return;
    }
    const std::string line = m_noProgress.Check(now, p.recordIndex, m_engine.RecordCount(),
                                                pump.Counters().readBackAnswers, pump.LongPauseUntil());
    if (!line.empty()) AppendLine(line);
}

// Runs once. The timer goes first, then the session; only after that does the window stop being
// the log target, and any texts still queued are dropped.
void CKetrionFlashDlg::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    if (m_hwnd) KillTimer(m_hwnd, kProgressTimerId);
    m_session.Shutdown();
    // The adapter is closed: no driver thread calls any more.
    std::lock_guard lock(g_logMutex);
    if (g_LogList == this) {
        g_LogList = nullptr;
        g_queuedTexts.clear();
    }
}

void CKetrionFlashDlg::Close() {
    Shutdown();
    // Shutdown runs before the window is destroyed, so WM_DESTROY finds the work already done.
    if (m_hwnd) DestroyWindow(m_hwnd);
}

}  // namespace ketrion::gui
