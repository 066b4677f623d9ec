// Real parallel ports on Windows through a port I/O library in the WinIo form (its kernel driver
// grants the port access user programs do not have), loaded when a port is opened. Without such
// a library every port is unavailable, which the driver reports as an uninitialised WinIo. The
// library's block and bit-read functions are used when it offers them; otherwise they are made of
// single reads and writes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "parport/portio/SystemBackend.h"

namespace nuvaro::portio {
namespace {

constexpr BYTE kByte = 1;

// The library's functions: __stdcall, port addresses 16-bit, values in 32-bit words.
using InitializeFn = bool(WINAPI*)();
using ShutdownFn = void(WINAPI*)();
using GetPortValFn = bool(WINAPI*)(WORD port, DWORD* value, BYTE size);
using SetPortValFn = bool(WINAPI*)(WORD port, DWORD value, BYTE size);
using SetPortBlockValFn = bool(WINAPI*)(WORD port, DWORD* values, BYTE size, DWORD count);
using SetSetGetFn = bool(WINAPI*)(WORD port, DWORD* triples, BYTE size);

static_assert(sizeof(SetSetGet) == 3 * sizeof(DWORD),
              "a step is three 32-bit values, as the library takes them");

class WinIoDllBackend final : public PortIoBackend {
public:
    explicit WinIoDllBackend(std::vector<std::string> libraries) : libraries_(std::move(libraries)) {}
    ~WinIoDllBackend() override { Shutdown(); }

    bool Initialize(uint16_t) override {
        Shutdown();
        for (const auto& name : libraries_) {
            if (Load(name) && initialize_()) return true;
            Unload();
        }
        return false;
    }

    void Shutdown() override {
        if (!module_) return;
        shutdown_();
        Unload();
    }

    void Write(uint16_t port, uint8_t value) override {
        if (module_) setPortVal_(port, value, kByte);
    }

    uint8_t Read(uint16_t port) override {
        DWORD value = 0xFF;
        if (module_) getPortVal_(port, &value, kByte);
        return static_cast<uint8_t>(value);
    }

    void WriteBlock(uint16_t port, const uint32_t* values, uint32_t count) override {
        if (module_ && setPortBlockVal_) {
            // The library's prototype takes a non-const array; it only reads from it.
            setPortBlockVal_(port, reinterpret_cast<DWORD*>(const_cast<uint32_t*>(values)), kByte, count);
            return;
        }
        PortIoBackend::WriteBlock(port, values, count);
    }

    void SetSetGet8(uint16_t port, SetSetGet (&steps)[8]) override {
        if (module_ && setSetGet_) {
            setSetGet_(port, reinterpret_cast<DWORD*>(&steps[0].first), kByte);
            return;
        }
        PortIoBackend::SetSetGet8(port, steps);
    }

private:
    template <typename Fn>
    Fn Find(const char* function) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module_, function)));
    }

    bool Load(const std::string& name) {
        // A bare name is looked for beside the program and in the system folder only: a library
        // planted in the current folder or along PATH would run with port access.
        const bool bare = name.find_first_of("\\/:") == std::string::npos;
        module_ = ::LoadLibraryExA(name.c_str(), nullptr,
                                   bare ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                        : LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module_) return false;
        initialize_ = Find<InitializeFn>("InitializeWinIo");
        shutdown_ = Find<ShutdownFn>("ShutdownWinIo");
        getPortVal_ = Find<GetPortValFn>("GetPortVal");
        setPortVal_ = Find<SetPortValFn>("SetPortVal");
        setPortBlockVal_ = Find<SetPortBlockValFn>("SetPortBlockVal");
        setSetGet_ = Find<SetSetGetFn>("Special_8xSetSetGetPortVal");
        return initialize_ && shutdown_ && getPortVal_ && setPortVal_;
    }

    void Unload() {
        if (module_) ::FreeLibrary(module_);
        module_ = nullptr;
    }

    std::vector<std::string> libraries_;
    HMODULE module_ = nullptr;
    InitializeFn initialize_ = nullptr;
    ShutdownFn shutdown_ = nullptr;
    GetPortValFn getPortVal_ = nullptr;
    SetPortValFn setPortVal_ = nullptr;
    SetPortBlockValFn setPortBlockVal_ = nullptr;
    SetSetGetFn setSetGet_ = nullptr;
};

}  // namespace

std::shared_ptr<PortIoBackend> MakeWinIoDllBackend(const std::vector<std::string>& libraries) {
    return std::make_shared<WinIoDllBackend>(libraries);
}

std::shared_ptr<PortIoBackend> MakeSystemBackend() {
    // WinIo's own library name, then the names its later releases give each width.
    if constexpr (sizeof(void*) == 8) return MakeWinIoDllBackend({"WinIo.dll", "WinIo64.dll"});
    return MakeWinIoDllBackend({"WinIo.dll", "WinIo32.dll"});
}

}  // namespace nuvaro::portio
