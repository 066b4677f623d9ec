// The console of the platform layer: key input from a terminal (or a pipe) decoded into key
// events, single-key terminal mode restored on every way out, the title as an OSC sequence,
// and console control events from signals, handed to the program on a thread of its own (a
// signal handler only writes one byte to a pipe).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>

#include "platform/posix/KernelObject.h"

namespace nuvo_base::platform {
namespace {

constexpr unsigned char kEscape = 0x1B;
// An escape byte with nothing after it within this time is the Escape key itself.
constexpr int kLoneEscapeMs = 30;
constexpr std::size_t kReadChunk = 256;

// Virtual key codes the decoder produces besides letters, digits and space.
constexpr unsigned short kVkBack = 0x08;
constexpr unsigned short kVkTab = 0x09;
constexpr unsigned short kVkReturn = 0x0D;
constexpr unsigned short kVkEscape = 0x1B;
constexpr unsigned short kVkEnd = 0x23;
constexpr unsigned short kVkHome = 0x24;
constexpr unsigned short kVkLeft = 0x25;
constexpr unsigned short kVkUp = 0x26;
constexpr unsigned short kVkRight = 0x27;
constexpr unsigned short kVkDown = 0x28;

// ---- terminal mode, shared with the signal handlers -----------------------------------------
// Written only while no key mode is active; read by handlers, which may only call tcsetattr.
termios gSavedMode{};
volatile sig_atomic_t gModeActive = 0;
int gModeFd = -1;
std::mutex gModeLock;
int gModeUsers = 0;

void RestoreTerminalNow() {  // async-signal-safe
    if (gModeActive) {
        tcsetattr(gModeFd, TCSANOW, &gSavedMode);
        gModeActive = 0;
    }
}

void OnAbortSignal(int signal) {
    RestoreTerminalNow();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// From ordinary threads: ordered with the mode changes by their lock.
void RestoreTerminal() {
    std::lock_guard<std::mutex> guard(gModeLock);
    RestoreTerminalNow();
}

void RestoreAtExit() { RestoreTerminal(); }

// ---- control events ---------------------------------------------------------------------------
std::atomic<ConsoleControlHandler> gHandler{nullptr};
int gSignalPipe[2] = {-1, -1};

struct SignalCode {
    int signal;
    unsigned long controlType;
};
constexpr SignalCode kSignals[] = {{SIGINT, kCtrlCEvent},
                                   {SIGQUIT, kCtrlBreakEvent},
                                   {SIGHUP, kCtrlCloseEvent},
                                   {SIGTERM, kCtrlShutdownEvent}};

void OnControlSignal(int signal) {
    const int savedErrno = errno;
    const auto code = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &code, 1);
    errno = savedErrno;
}

void* DispatchControlEvents(void*) {
    for (;;) {
        unsigned char signal = 0;
        const ssize_t got = read(gSignalPipe[0], &signal, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return nullptr;
        for (const SignalCode& entry : kSignals) {
            if (entry.signal != signal) continue;
            if (ConsoleControlHandler handler = gHandler.load()) handler(entry.controlType);
      // After close, log-off and shut-down the system ends the process.
            if (entry.controlType == kCtrlCloseEvent || entry.controlType == kCtrlShutdownEvent) {
                RestoreTerminal();
                std::fflush(nullptr);
                ::signal(signal, SIG_DFL);
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, signal);
                pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // this thread was made with all blocked
                raise(signal);
            }
        }
    }
}

bool InstallSignalThread() {
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return false;
    pthread_t thread;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);  // the handlers run elsewhere, not on this thread
    const int rc = pthread_create(&thread, nullptr, &DispatchControlEvents, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) return false;
    pthread_detach(thread);
    struct sigaction action{};
    action.sa_handler = &OnControlSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const SignalCode& entry : kSignals) sigaction(entry.signal, &action, nullptr);
    return true;
}

// ---- key input ---------------------------------------------------------------------------------
ConsoleKeyEvent KeyEvent(unsigned short virtualKey, char character, unsigned long state) {
    return ConsoleKeyEvent{true, 1, virtualKey, 0, character, state};
}

// One byte (after an optional escape that means Alt) as a key event.
ConsoleKeyEvent DecodeByte(unsigned char byte, bool alt) {
    const unsigned long altState = alt ? kLeftAltPressed : 0;
    const char character = static_cast<char>(byte);
    if (byte == '\r' || byte == '\n') return KeyEvent(kVkReturn, '\r', altState);
    if (byte == '\t') return KeyEvent(kVkTab, '\t', altState);
    if (byte == 0x7F || byte == 0x08) return KeyEvent(kVkBack, 0x08, altState);
    if (byte == kEscape) return KeyEvent(kVkEscape, character, altState);
    if (byte >= 0x01 && byte <= 0x1A)  // Ctrl+A .. Ctrl+Z
        return KeyEvent(static_cast<unsigned short>('A' + byte - 1), character, altState | kLeftCtrlPressed);
    if (byte >= 'A' && byte <= 'Z') return KeyEvent(byte, character, altState | kShiftPressed);
    if (byte >= 'a' && byte <= 'z')
        return KeyEvent(static_cast<unsigned short>(byte - 'a' + 'A'), character, altState);
  // Digits, space and everything else: the byte itself.
    return KeyEvent(byte, character, altState);
}

class ConsoleStream final : public KernelObject {
public:
    explicit ConsoleStream(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

    WaitStatus Wait(std::uint32_t milliseconds) override {
        if (!pending_.empty()) return WaitStatus::kSignalled;
        pollfd entry{fd_, POLLIN, 0};
        const int timeout = milliseconds == kWaitForever ? -1 : static_cast<int>(milliseconds);
        const int rc = poll(&entry, 1, timeout);
        if (rc < 0) {
            SetLastError(static_cast<std::uint32_t>(errno));
            return WaitStatus::kFailed;
        }
        return rc > 0 ? WaitStatus::kSignalled : WaitStatus::kTimeout;
    }

    int Fd() const { return fd_; }
    bool Terminal() const { return terminal_; }

    bool Count(std::uint32_t* count) {
        if (!ended_ && !Fill()) return false;
        *count = static_cast<std::uint32_t>(events_.size());
        return true;
    }

    bool Take(ConsoleKeyEvent* event) {
        if (events_.empty()) return false;
        *event = events_.front();
        events_.pop_front();
        return true;
    }

    bool KeyWaiting() {
        if (!events_.empty() || ended_) return true;
        pollfd entry{fd_, POLLIN, 0};
        return poll(&entry, 1, 0) > 0;  // input, or its end
    }

private:
  // Reads what is there without blocking and decodes it into events.
    bool Fill() {
        for (;;) {
            pollfd entry{fd_, POLLIN, 0};
      // A trailing escape waits briefly for the rest of its sequence.
            const bool escapeAlone = !pending_.empty() && pending_.back() == kEscape;
            const int rc = poll(&entry, 1, escapeAlone ? kLoneEscapeMs : 0);
            if (rc < 0) {
                if (errno == EINTR) continue;
                SetLastError(static_cast<std::uint32_t>(errno));
                return false;
            }
            if (rc == 0) break;
            unsigned char chunk[kReadChunk];
            const ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                SetLastError(static_cast<std::uint32_t>(errno));
                return false;
            }
            if (got == 0) {  // end of input (a pipe or file): no keys will come
                ended_ = true;
                break;
            }
            pending_.insert(pending_.end(), chunk, chunk + got);
            if (static_cast<std::size_t>(got) < sizeof chunk && !(pending_.back() == kEscape)) break;
        }
        Decode();
        return true;
    }

    void Decode() {
        std::size_t i = 0;
        while (i < pending_.size()) {
            const unsigned char byte = pending_[i];
            if (byte != kEscape || i + 1 == pending_.size()) {
                events_.push_back(DecodeByte(byte, false));
                ++i;
                continue;
            }
            const unsigned char next = pending_[i + 1];
            if ((next == '[' || next == 'O') && i + 2 < pending_.size()) {
        // A cursor or function key sequence: up to its final byte.
                std::size_t end = i + 2;
                while (end < pending_.size() && !(pending_[end] >= 0x40 && pending_[end] <= 0x7E)) ++end;
                if (end == pending_.size()) break;  // incomplete: keep it for the next read
                static constexpr struct {
                    unsigned char final;
                    unsigned short key;
                } kCursorKeys[] = {{'A', kVkUp},   {'B', kVkDown}, {'C', kVkRight},
                                   {'D', kVkLeft}, {'H', kVkHome}, {'F', kVkEnd}};
                for (const auto& cursor : kCursorKeys)
                    if (cursor.final == pending_[end]) events_.push_back(KeyEvent(cursor.key, 0, 0));
                i = end + 1;
                continue;
            }
            events_.push_back(DecodeByte(next, true));  // Alt+key arrives as escape, key
            i += 2;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    int fd_;
    bool terminal_;
    bool ended_ = false;
    std::deque<unsigned char> pending_;
    std::deque<ConsoleKeyEvent> events_;
};

class ConsoleOutput final : public KernelObject {
public:
    explicit ConsoleOutput(int fd) : fd_(fd) {}
    WaitStatus Wait(std::uint32_t) override {
        SetLastError(kErrorInvalidHandle);
        return WaitStatus::kFailed;
    }
    int Fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool RegisterConsoleControlHandler(ConsoleControlHandler handler) {
    static const bool kInstalled = InstallSignalThread();
    gHandler.store(handler);
    return kInstalled;
}

Handle ConsoleInputHandle() { return MakeHandle(std::make_shared<ConsoleStream>(STDIN_FILENO)); }

Handle ConsoleOutputHandle() { return MakeHandle(std::make_shared<ConsoleOutput>(STDOUT_FILENO)); }

void ConsoleKeyModeBegin(Handle input) {
    auto* stream = ObjectOf<ConsoleStream>(input);
    if (!stream || !stream->Terminal()) return;
    std::lock_guard<std::mutex> guard(gModeLock);
    if (gModeUsers++ > 0) return;
    termios mode{};
    if (tcgetattr(stream->Fd(), &mode) != 0) return;
    static const bool kHooksInstalled = [] {
        std::atexit(&RestoreAtExit);
        struct sigaction action{};
        action.sa_handler = &OnAbortSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGABRT, &action, nullptr);
        return true;
    }();
    (void)kHooksInstalled;
    gSavedMode = mode;
    gModeFd = stream->Fd();
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(stream->Fd(), TCSANOW, &mode) == 0) gModeActive = 1;
}

void ConsoleKeyModeEnd(Handle input) {
    auto* stream = ObjectOf<ConsoleStream>(input);
    if (!stream || !stream->Terminal()) return;
    std::lock_guard<std::mutex> guard(gModeLock);
    if (gModeUsers > 0 && --gModeUsers == 0) RestoreTerminalNow();
}

bool CountConsoleEvents(Handle input, std::uint32_t* count) {
    auto* stream = ObjectOf<ConsoleStream>(input);
    return stream && stream->Count(count);
}

bool ReadConsoleEvent(Handle input, ConsoleKeyEvent* event) {
    auto* stream = ObjectOf<ConsoleStream>(input);
    return stream && stream->Take(event);
}

bool ConsoleKeyWaiting(Handle input) {
    auto* stream = ObjectOf<ConsoleStream>(input);
    return !stream || stream->KeyWaiting();  // no input at all: nothing to wait for
}

void SetConsoleTitleText(Handle output, const std::string& title) {
    auto* console = ObjectOf<ConsoleOutput>(output);
    if (!console || isatty(console->Fd()) != 1) return;
    const std::string sequence = "\x1b]0;" + title + "\x07";
    std::fflush(stdout);  // after what the program wrote before
    std::size_t done = 0;
    while (done < sequence.size()) {
        const ssize_t written = write(console->Fd(), sequence.data() + done, sequence.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
}

void WriteConsoleText(bool toStandardError, const std::string& text) {
    std::FILE* stream = toStandardError ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void AbortProcess() {
    RestoreTerminal();
    std::abort();
}

}  // namespace nuvo_base::platform
