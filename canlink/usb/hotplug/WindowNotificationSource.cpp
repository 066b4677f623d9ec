// Device notification on Windows: each registration runs a thread of its own with a message-only
// window registered for device-interface notifications of the adapter's interface class, and a
// message loop. Arrivals and removals are queued as the device path texts Windows gives
// ("\\?\USB#VID_0403&PID_6001#<serial>#{class}"), which the driver's parser reads as it reads
// every source's.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dbt.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "usb/hotplug/SystemSource.h"

namespace nuvaro::hotplug {
namespace {

constexpr const char* kClassName = "WndProc";
constexpr const char* kWindowTitle = "DevNotifWnd";
// The interface class of the adapter's D2XX driver.
constexpr GUID kInterfaceClass = {
    0x219D0508, 0x57A8, 0x4FF5, {0x97, 0xA1, 0xBD, 0x86, 0x58, 0x7C, 0x6C, 0x7E}};

HINSTANCE ThisModule();

class WindowMonitor final : public DeviceMonitor {
public:
    WindowMonitor() = default;
    ~WindowMonitor() override { Stop(); }

    // Starts the window thread; false when the window or its registration could not be made.
    bool Start() {
        thread_ = std::thread([this] { Run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return state_ != State::kStarting; });
        return state_ == State::kRunning;
    }

    bool Next(unsigned timeoutMs, DeviceEvent* event, std::string* path) override {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return !events_.empty(); }))
            return false;
        *event = events_.front().first;
        *path = std::move(events_.front().second);
        events_.pop_front();
        return true;
    }

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<WindowMonitor*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        switch (message) {
            case WM_NCCREATE: {
                const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
                ::SetWindowLongPtrA(window, GWLP_USERDATA,
                                    reinterpret_cast<LONG_PTR>(create->lpCreateParams));
                return ::DefWindowProcA(window, message, wParam, lParam);  // true: go on creating
            }
            case WM_CREATE:
                // A window that cannot be registered is not made at all: the creation fails and
                // the monitor's owner reports it.
                return self && self->RegisterFor(window) ? 0 : -1;
            case WM_DEVICECHANGE:
                if (self) self->DeviceChange(wParam, lParam);
                return TRUE;
            case WM_CLOSE:
                if (self) self->Close(window);
                return 0;
            case WM_DESTROY: ::PostQuitMessage(0); return 0;
            default: return 0;
        }
    }

private:
    enum class State { kStarting, kRunning, kFailed, kEnded };

    void Run() {
        // A class left from an earlier registration of this module is replaced; while another
        // registration's window still uses it, it is used as it is.
        ::UnregisterClassA(kClassName, ThisModule());
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &WindowProcedure;
        windowClass.hInstance = ThisModule();
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW));
        windowClass.lpszClassName = kClassName;
        const bool classReady =
            ::RegisterClassExA(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        HWND window = classReady
                          ? ::CreateWindowExA(0, kClassName, kWindowTitle, WS_MINIMIZE, CW_USEDEFAULT, 0,
                                              CW_USEDEFAULT, 0, HWND_MESSAGE, nullptr, ThisModule(), this)
                          : nullptr;
        {
            std::lock_guard lock(mutex_);
            window_ = window;
            state_ = window ? State::kRunning : State::kFailed;
        }
        changed_.notify_all();
        if (!window) return;
        MSG message;
        while (!closed_ && ::GetMessageA(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
        ::UnregisterClassA(kClassName, ThisModule());  // fails harmlessly while another window uses it
        std::lock_guard lock(mutex_);
        state_ = State::kEnded;
    }

    // Asks the window to close and waits until its thread has ended.
    void Stop() {
        if (!thread_.joinable()) return;
        HWND window = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::kRunning) window = window_;
        }
        // Handled on the window's thread before SendMessage returns, so the closed flag is set then.
        if (window) ::SendMessageA(window, WM_CLOSE, 0, 0);
        thread_.join();
    }

    bool RegisterFor(HWND window) {
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kInterfaceClass;
        registration_ = ::RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        return registration_ != nullptr;
    }

    void Close(HWND window) {
        if (closed_) return;
        ::DestroyWindow(window);
        if (registration_) ::UnregisterDeviceNotification(registration_);
        registration_ = nullptr;
        closed_ = true;
    }

    void DeviceChange(WPARAM what, LPARAM data) {
        if (what != DBT_DEVICEARRIVAL && what != DBT_DEVICEREMOVECOMPLETE) return;
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
        // The path ends at its terminator or at the record's stated size, whichever comes first.
        const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
        constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
        if (header->dbch_size <= kNameOffset) return;
        const size_t room = header->dbch_size - kNameOffset;
        const std::string path(record->dbcc_name, strnlen(record->dbcc_name, room));
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(what == DBT_DEVICEARRIVAL ? DeviceEvent::kArrival : DeviceEvent::kRemoval,
                                 path);
        }
        changed_.notify_all();
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::kStarting;
    HWND window_ = nullptr;
    // Touched only on the window's thread.
    HDEVNOTIFY registration_ = nullptr;
    bool closed_ = false;
    std::deque<std::pair<DeviceEvent, std::string>> events_;
};

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&WindowMonitor::WindowProcedure), &module);
    return module;
}

class WindowSource final : public DeviceNotificationSource {
public:
    std::unique_ptr<DeviceMonitor> Register() override {
        auto monitor = std::make_unique<WindowMonitor>();
        if (!monitor->Start()) return nullptr;
        return monitor;
    }
};

}  // namespace

std::shared_ptr<DeviceNotificationSource> MakeSystemSource() { return std::make_shared<WindowSource>(); }

}  // namespace nuvaro::hotplug
