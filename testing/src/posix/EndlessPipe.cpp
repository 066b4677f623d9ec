// POSIX: a FIFO in the temporary folder, written by a thread until its reader closes it.
#include "nuvo_test_support/EndlessPipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace nuvo::test_support {

struct EndlessPipe::State {
    std::string path;
    std::string text;
    bool made = false;
    std::atomic<bool> done{false};
    std::thread writer;
};

EndlessPipe::EndlessPipe(std::string text) : state_(std::make_unique<State>()) {
    static std::atomic<unsigned> counter{0};
    state_->text = std::move(text);
    state_->path = (std::filesystem::temp_directory_path() /
                    ("nuvo_endless_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
                       .string();
    // The writer must learn of the reader's end from a failed write, not die of a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (::mkfifo(state_->path.c_str(), 0600) != 0) return;
    state_->made = true;
    state_->writer = std::thread([state = state_.get()] {
        const int fd = ::open(state->path.c_str(), O_WRONLY);  // waits for the reader
        if (fd >= 0) {
            while (::write(fd, state->text.data(), state->text.size()) > 0) {
            }
            ::close(fd);
        }
        state->done = true;
    });
}

EndlessPipe::~EndlessPipe() {
    if (!state_->made) return;
    // Opening the reading end lets a writer still waiting for a reader go on; closing it again
    // makes its next write fail. Repeated, in case the writer had not reached its open yet.
    while (!state_->done) {
        const int reader = ::open(state_->path.c_str(), O_RDONLY | O_NONBLOCK);
        if (reader >= 0) ::close(reader);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state_->writer.join();
    ::unlink(state_->path.c_str());
}

const std::string& EndlessPipe::Path() const { return state_->path; }

}  // namespace nuvo::test_support
