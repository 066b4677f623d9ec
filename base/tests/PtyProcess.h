// Test helper: runs a program on a new pseudo-terminal (as its controlling terminal), types
// into it and reads what it shows.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace nuvo_base::test {

class PtyProcess {
public:
    explicit PtyProcess(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~PtyProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    bool Started() const { return pid_ > 0 && master_ >= 0; }
    pid_t Pid() const { return pid_; }

    void Type(const std::string& bytes) {
        [[maybe_unused]] const ssize_t written = write(master_, bytes.data(), bytes.size());
    }

  // Reads until `text` has been shown (true) or `limit` has passed. The terminal's CR before
  // each line end is left out.
    bool WaitFor(const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (shown_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{master_, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            const ssize_t got = read(master_, chunk, sizeof chunk);
            if (got <= 0) return shown_.find(text) != std::string::npos;  // the program has gone
            for (ssize_t i = 0; i < got; ++i)
                if (chunk[i] != '\r') shown_ += chunk[i];
        }
        return true;
    }

    const std::string& Shown() const { return shown_; }

  // The terminal's line mode (canonical input and echo) as the program left it.
    bool LineModeOn() const {
        termios mode{};
        return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
    }

  // Waits for the end of the program; its wait status, or -1 when it is still running.
    int Wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return status;
            }
            WaitFor("\x01never\x01", std::chrono::milliseconds(10));  // keeps draining the output
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    std::string shown_;
};

}  // namespace nuvo_base::test
