// The D2XX layer's backend for real FTDI adapters on Windows: the vendor's D2XX library
// (ftd2xx.dll, installed with the adapter's driver) loaded when first needed, its functions
// looked up by name. Without the library, or with one that lacks a function the driver needs,
// no device opens and the backend says why.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "usb/d2xx/SystemBackend.h"

namespace nuvaro::d2xx {
namespace {

// The library's calling convention and types: FT_STATUS and DWORD are 32-bit unsigned, a
// handle is a pointer, every function is __stdcall.
using DllHandle = void*;
using CreateDeviceInfoListFn = ULONG(WINAPI*)(DWORD* count);
using OpenFn = ULONG(WINAPI*)(int index, DllHandle* handle);
using OpenExFn = ULONG(WINAPI*)(void* text, DWORD flags, DllHandle* handle);
using HandleFn = ULONG(WINAPI*)(DllHandle handle);
using DwordFn = ULONG(WINAPI*)(DllHandle handle, DWORD value);
using TwoDwordFn = ULONG(WINAPI*)(DllHandle handle, DWORD first, DWORD second);
using SetLatencyTimerFn = ULONG(WINAPI*)(DllHandle handle, UCHAR milliseconds);
using SetEventNotificationFn = ULONG(WINAPI*)(DllHandle handle, DWORD mask, void* event);
using GetStatusFn = ULONG(WINAPI*)(DllHandle handle, DWORD* rx, DWORD* tx, DWORD* events);
using GetQueueStatusFn = ULONG(WINAPI*)(DllHandle handle, DWORD* rx);
using ReadFn = ULONG(WINAPI*)(DllHandle handle, void* buffer, DWORD count, DWORD* done);
using WriteFn = ULONG(WINAPI*)(DllHandle handle, void* buffer, DWORD count, DWORD* done);
using GetDeviceInfoFn = ULONG(WINAPI*)(DllHandle handle, ULONG* type, DWORD* id, char* serial,
                                       char* description, void* reserved);

// The library writes at most 16 serial and 64 description bytes; larger buffers leave room for
// one that does not keep to that, and the texts are cut to the caller's sizes afterwards.
constexpr size_t kTextRoom = 256;

struct D2xxFunctions {
    CreateDeviceInfoListFn createDeviceInfoList;
    OpenFn open;
    OpenExFn openEx;
    HandleFn close;
    DwordFn setResetPipeRetryCount;
    DwordFn purge;
    HandleFn resetDevice;
    HandleFn resetPort;
    HandleFn cyclePort;
    HandleFn stopInTask;
    HandleFn restartInTask;
    SetLatencyTimerFn setLatencyTimer;
    TwoDwordFn setTimeouts;
    TwoDwordFn setUSBParameters;
    SetEventNotificationFn setEventNotification;
    GetStatusFn getStatus;
    GetQueueStatusFn getQueueStatus;
    ReadFn read;
    WriteFn write;
    GetDeviceInfoFn getDeviceInfo;
};

// The loaded library; unloaded when the backend and every port opened through it are gone.
class D2xxLibrary {
public:
    D2xxLibrary(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            module_ = Load(name);
            if (module_) {
                name_ = name;
                break;
            }
        }
        if (!module_) {
            std::string tried;
            for (const auto& name : names) tried += (tried.empty() ? "" : " or ") + name;
            problem_ = "FTDI D2XX library not found (" + tried + "): install the adapter's D2XX driver";
            return;
        }
        Resolve();
    }
    ~D2xxLibrary() {
        if (module_) ::FreeLibrary(module_);
    }
    D2xxLibrary(const D2xxLibrary&) = delete;
    D2xxLibrary& operator=(const D2xxLibrary&) = delete;

    bool Usable() const { return problem_.empty(); }
    const std::string& Problem() const { return problem_; }
    const D2xxFunctions& Functions() const { return functions_; }

private:
    static HMODULE Load(const std::string& name) {
        // A bare name is looked for beside the program and in the system folder, never in the
        // current folder or along PATH, where anyone could have put a library of that name.
        const bool bare = name.find_first_of("\\/:") == std::string::npos;
        const DWORD flags = bare ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                 : LOAD_WITH_ALTERED_SEARCH_PATH;
        return ::LoadLibraryExA(name.c_str(), nullptr, flags);
    }

    template <typename Fn>
    void Bind(Fn* slot, const char* function) {
        *slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module_, function)));
        if (!*slot && problem_.empty()) {
            problem_ = "FTDI D2XX library " + name_ + " has no function " + function +
                       ": install a current D2XX driver";
        }
    }

    void Resolve() {
        auto& f = functions_;
        Bind(&f.createDeviceInfoList, "FT_CreateDeviceInfoList");
        Bind(&f.open, "FT_Open");
        Bind(&f.openEx, "FT_OpenEx");
        Bind(&f.close, "FT_Close");
        Bind(&f.setResetPipeRetryCount, "FT_SetResetPipeRetryCount");
        Bind(&f.purge, "FT_Purge");
        Bind(&f.resetDevice, "FT_ResetDevice");
        Bind(&f.resetPort, "FT_ResetPort");
        Bind(&f.cyclePort, "FT_CyclePort");
        Bind(&f.stopInTask, "FT_StopInTask");
        Bind(&f.restartInTask, "FT_RestartInTask");
        Bind(&f.setLatencyTimer, "FT_SetLatencyTimer");
        Bind(&f.setTimeouts, "FT_SetTimeouts");
        Bind(&f.setUSBParameters, "FT_SetUSBParameters");
        Bind(&f.setEventNotification, "FT_SetEventNotification");
        Bind(&f.getStatus, "FT_GetStatus");
        Bind(&f.getQueueStatus, "FT_GetQueueStatus");
        Bind(&f.read, "FT_Read");
        Bind(&f.write, "FT_Write");
        Bind(&f.getDeviceInfo, "FT_GetDeviceInfo");
    }

    HMODULE module_ = nullptr;
    std::string name_;
    std::string problem_;
    D2xxFunctions functions_{};
};

void CopyText(char* out, size_t size, const char* text) {
    if (!out) return;
    std::strncpy(out, text, size - 1);
    out[size - 1] = '\0';
}

// The library signals a Windows event when bytes arrive; a small watcher turns that into the
// layer's notification. It lives from the first FT_SetEventNotification to the port's close.
class ReceiveWatcher {
public:
    ReceiveWatcher()
        : arrived_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          stop_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~ReceiveWatcher() {
        Stop();
        if (arrived_) ::CloseHandle(arrived_);
        if (stop_) ::CloseHandle(stop_);
    }
    bool Valid() const { return arrived_ && stop_; }
    HANDLE Event() const { return arrived_; }

    void Start(RxNotify notify) {
        Stop();
        {
            std::lock_guard lock(mutex_);
            notify_ = std::move(notify);
        }
        if (!notify_) return;
        ::ResetEvent(stop_);
        thread_ = std::thread([this] {
            const HANDLE handles[2] = {stop_, arrived_};
            while (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                std::lock_guard lock(mutex_);
                if (notify_) notify_();
            }
        });
    }
    void Stop() {
        if (!thread_.joinable()) return;
        ::SetEvent(stop_);
        thread_.join();
    }

private:
    HANDLE arrived_;
    HANDLE stop_;
    std::mutex mutex_;
    RxNotify notify_;
    std::thread thread_;
};

class D2xxDllPort final : public D2xxPort {
public:
    D2xxDllPort(std::shared_ptr<const D2xxLibrary> library, DllHandle handle)
        : library_(std::move(library)), f_(library_->Functions()), handle_(handle) {}
    ~D2xxDllPort() override { Close(); }

    FT_STATUS SetResetPipeRetryCount(uint32_t count) override {
        return Call(f_.setResetPipeRetryCount, count);
    }
    FT_STATUS Purge(uint32_t mask) override { return Call(f_.purge, mask); }
    FT_STATUS ResetDevice() override { return Call(f_.resetDevice); }
    FT_STATUS SetLatencyTimer(uint8_t milliseconds) override {
        return Call(f_.setLatencyTimer, UCHAR{milliseconds});
    }
    FT_STATUS SetTimeouts(uint32_t readMs, uint32_t writeMs) override {
        return Call(f_.setTimeouts, readMs, writeMs);
    }
    FT_STATUS SetUSBParameters(uint32_t in, uint32_t out) override {
        return Call(f_.setUSBParameters, in, out);
    }
    FT_STATUS SetEventNotification(uint32_t mask, RxNotify notify) override {
        if (!handle_) return FT_INVALID_HANDLE;
        if (!watcher_.Valid()) return FT_INSUFFICIENT_RESOURCES;
        const FT_STATUS status = f_.setEventNotification(handle_, mask, watcher_.Event());
        if (status == FT_OK) watcher_.Start(std::move(notify));
        return status;
    }
    FT_STATUS GetStatus(uint32_t* rx, uint32_t* tx, uint32_t* events) override {
        DWORD r = 0, t = 0, e = 0;
        const FT_STATUS status = Call(f_.getStatus, &r, &t, &e);
        if (rx) *rx = r;
        if (tx) *tx = t;
        if (events) *events = e;
        return status;
    }
    FT_STATUS Read(void* buffer, uint32_t count, uint32_t* bytesRead) override {
        if (bytesRead) *bytesRead = 0;
        if (!buffer || !bytesRead) return FT_INVALID_PARAMETER;
        DWORD done = 0;
        const FT_STATUS status = Call(f_.read, buffer, DWORD{count}, &done);
        *bytesRead = done > count ? count : done;
        return status;
    }
    FT_STATUS GetQueueStatus(uint32_t* rx) override {
        DWORD r = 0;
        const FT_STATUS status = Call(f_.getQueueStatus, &r);
        if (rx) *rx = r;
        return status;
    }
    FT_STATUS Write(const void* buffer, uint32_t length, uint32_t* written) override {
        if (written) *written = 0;
        if (!buffer || !written) return FT_INVALID_PARAMETER;
        DWORD done = 0;
        // The library's prototype takes a non-const buffer; it only reads from it.
        const FT_STATUS status = Call(f_.write, const_cast<void*>(buffer), DWORD{length}, &done);
        *written = done > length ? length : done;
        return status;
    }
    FT_STATUS ResetPort() override { return Call(f_.resetPort); }
    FT_STATUS StopInTask() override { return Call(f_.stopInTask); }
    FT_STATUS RestartInTask() override { return Call(f_.restartInTask); }
    FT_STATUS CyclePort() override { return Call(f_.cyclePort); }
    FT_STATUS GetDeviceInfo(uint32_t* type, uint32_t* id, char* serial, char* description) override {
        ULONG t = 0;
        DWORD i = 0;
        char serialRoom[kTextRoom] = {};
        char descriptionRoom[kTextRoom] = {};
        const FT_STATUS status =
            Call(f_.getDeviceInfo, &t, &i, serialRoom, descriptionRoom, static_cast<void*>(nullptr));
        serialRoom[kTextRoom - 1] = descriptionRoom[kTextRoom - 1] = '\0';
        if (type) *type = t;
        if (id) *id = i;
        CopyText(serial, kSerialTextSize, serialRoom);
        CopyText(description, kDescriptionTextSize, descriptionRoom);
        return status;
    }
    FT_STATUS Close() override {
        if (!handle_) return FT_INVALID_HANDLE;
        watcher_.Stop();  // the library stops signalling once the handle is closed
        const FT_STATUS status = f_.close(handle_);
        handle_ = nullptr;
        return status;
    }

private:
    template <typename Fn, typename... Args>
    FT_STATUS Call(Fn fn, Args... args) {
        if (!handle_) return FT_INVALID_HANDLE;
        return fn(handle_, args...);
    }

    std::shared_ptr<const D2xxLibrary> library_;
    const D2xxFunctions& f_;
    DllHandle handle_;
    ReceiveWatcher watcher_;
};

class D2xxDllBackend final : public D2xxBackend {
public:
    explicit D2xxDllBackend(std::vector<std::string> libraries) : libraries_(std::move(libraries)) {}

    FT_STATUS CreateDeviceInfoList(uint32_t* count) override {
        *count = 0;
        const auto library = Library();
        if (!library->Usable()) return kUnavailable;
        DWORD n = 0;
        const FT_STATUS status = library->Functions().createDeviceInfoList(&n);
        *count = n;
        return status;
    }
    FT_STATUS Open(int index, std::unique_ptr<D2xxPort>* port) override {
        const auto library = Library();
        if (!library->Usable()) return kUnavailable;
        DllHandle handle = nullptr;
        const FT_STATUS status = library->Functions().open(index, &handle);
        return Adopt(library, status, handle, port);
    }
    FT_STATUS OpenEx(const char* text, uint32_t flags, std::unique_ptr<D2xxPort>* port) override {
        const auto library = Library();
        if (!library->Usable()) return kUnavailable;
        DllHandle handle = nullptr;
        // The library's prototype takes a non-const text; it only reads it.
        const FT_STATUS status = library->Functions().openEx(const_cast<char*>(text), flags, &handle);
        return Adopt(library, status, handle, port);
    }
    std::string Problem() override { return Library()->Problem(); }

private:
    // What an open reports while the library cannot be used.
    static constexpr FT_STATUS kUnavailable = FT_DEVICE_NOT_OPENED;

    // Loaded on first use rather than at start-up, so a program that never opens a FENTRA
    // adapter does not need the library.
    std::shared_ptr<const D2xxLibrary> Library() {
        std::lock_guard lock(mutex_);
        if (!library_) library_ = std::make_shared<const D2xxLibrary>(libraries_);
        return library_;
    }

    static FT_STATUS Adopt(const std::shared_ptr<const D2xxLibrary>& library, FT_STATUS status,
                           DllHandle handle, std::unique_ptr<D2xxPort>* port) {
        if (status != FT_OK) return status;
        if (!handle) return FT_INVALID_HANDLE;
        *port = std::make_unique<D2xxDllPort>(library, handle);
        return FT_OK;
    }

    std::vector<std::string> libraries_;
    std::mutex mutex_;
    std::shared_ptr<const D2xxLibrary> library_;
};

}  // namespace

std::shared_ptr<D2xxBackend> MakeD2xxDllBackend(const std::vector<std::string>& libraries) {
    return std::make_shared<D2xxDllBackend>(libraries);
}

std::shared_ptr<D2xxBackend> MakeSystemBackend() {
    // The vendor installs ftd2xx.dll for the system's own width; its 64-bit package also ships the
    // library as ftd2xx64.dll for programs to carry beside them.
    if constexpr (sizeof(void*) == 8) return MakeD2xxDllBackend({"ftd2xx.dll", "ftd2xx64.dll"});
    return MakeD2xxDllBackend({"ftd2xx.dll"});
}

}  // namespace nuvaro::d2xx
