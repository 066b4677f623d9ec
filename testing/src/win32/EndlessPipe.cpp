// Windows: a named pipe of the local machine, written by a thread until its reader closes it.
#include "nuvo_test_support/EndlessPipe.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace nuvo::test_support {

struct EndlessPipe::State {
    std::string path;
    std::string text;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::thread writer;
};

EndlessPipe::EndlessPipe(std::string text) : state_(std::make_unique<State>()) {
    static std::atomic<unsigned> counter{0};
    state_->text = std::move(text);
    state_->path = "\\\\.\\pipe\\nuvo_endless_" + std::to_string(::GetCurrentProcessId()) + "_" +
                   std::to_string(counter++);
    state_->pipe = ::CreateNamedPipeA(state_->path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                      1, 64 * 1024, 0, 0, nullptr);
    if (state_->pipe == INVALID_HANDLE_VALUE) return;
    state_->writer = std::thread([state = state_.get()] {
        if (!::ConnectNamedPipe(state->pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
        DWORD written = 0;
        while (::WriteFile(state->pipe, state->text.data(), static_cast<DWORD>(state->text.size()), &written,
                           nullptr)) {
        }
    });
}

EndlessPipe::~EndlessPipe() {
    if (state_->pipe == INVALID_HANDLE_VALUE) return;
    // A writer still waiting for a reader gets one that leaves at once; after a real reader the
    // pipe is busy and this open simply fails.
    const HANDLE reader =
        ::CreateFileA(state_->path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
    state_->writer.join();
    ::CloseHandle(state_->pipe);
}

const std::string& EndlessPipe::Path() const { return state_->path; }

}  // namespace nuvo::test_support
