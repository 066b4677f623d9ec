// Shared by the window tests: running the window's messages as the program's loop does, and
// reading what the controls show.
#pragma once

#include "KetrionFlashDlg.h"  // first: it keeps windows.h's LoadImage macro away

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ketrion::gui::testing_support {

// Takes every queued message through the dialog manager, as RunMessageLoop does.
inline void PumpMessages(HWND dlg) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (dlg && IsWindow(dlg) && IsDialogMessageW(dlg, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Runs messages until done() holds or the time is up; the result is done().
inline bool PumpUntil(HWND dlg, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        PumpMessages(dlg);
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

inline void PumpFor(HWND dlg, std::chrono::milliseconds time) {
    PumpUntil(dlg, [] { return false; }, time);
}

inline std::string ControlText(HWND dlg, int id) {
    HWND control = GetDlgItem(dlg, id);
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return Narrow(text);
}

inline std::string WindowTitle(HWND hwnd) {
    wchar_t text[256] = L"";
    GetWindowTextW(hwnd, text, 256);
    return Narrow(text);
}

inline std::vector<std::string> Lines(HWND dlg) {
    HWND list = GetDlgItem(dlg, IDC_STATUS_LIST);
    std::vector<std::string> lines;
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
        lines.push_back(Narrow(text));
    }
    return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

inline long CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return CountOf(lines, line) > 0;
}

inline int ProgressPosition(HWND dlg) {
    return static_cast<int>(SendDlgItemMessageW(dlg, IDC_PROGRESS, PBM_GETPOS, 0, 0));
}

inline int ProgressMaximum(HWND dlg) {
    return static_cast<int>(SendDlgItemMessageW(dlg, IDC_PROGRESS, PBM_GETRANGE, FALSE, 0));
}

// A button pressed with the mouse.
inline void Click(HWND dlg, int id) { SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }

// Moves the focus as the dialog manager does for Tab or a click (a focused push button becomes
// the one Enter would press).
inline HWND Focus(HWND dlg, int id) {
    HWND control = GetDlgItem(dlg, id);
    SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    return control;
}

// Posts a key press to a control and lets the dialog manager handle it.
inline void PressKey(HWND dlg, HWND target, WPARAM key) {
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    PumpMessages(dlg);
}

// A HEX file in the temporary folder, removed with the object.
class TempHexFile {
public:
    TempHexFile(const std::wstring& name, const std::string& text)
        : path_(std::filesystem::temp_directory_path() /
                (name + L"_" + std::to_wstring(GetCurrentProcessId()) + L".hex")) {
        std::ofstream(path_) << text;
    }
    TempHexFile(const std::string& name, const std::string& text) : TempHexFile(Widen(name), text) {}
    ~TempHexFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::wstring Path() const { return path_.wstring(); }
    std::string Utf8() const { return Narrow(path_.wstring()); }

private:
    std::filesystem::path path_;
};

}  // namespace ketrion::gui::testing_support
