// CConsole: the key loop of a console program, over the platform's console input.
#include "nuvo_base/Console.h"

#include <atomic>
#include <exception>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "platform/Platform.h"

namespace nuvo_base {
namespace {

// Alt+X is matched by its character. A space press is matched by its virtual key code.
constexpr unsigned short kVkSpace = 0x20;
constexpr char kTerminating[] = "Termintating ...\n";
constexpr char kRule[] = "================================================================================\n";
constexpr unsigned int kAbortPollMs = 10;

// std::atomic_ref gives atomic access to plain fields. The class layout can stay a plain bool and
// uint32_t while ExitApp and the sleep setter run on other threads.
std::atomic_ref<bool> Atomic(bool& value) { return std::atomic_ref<bool>(value); }
std::atomic_ref<std::uint32_t> Atomic(std::uint32_t& value) { return std::atomic_ref<std::uint32_t>(value); }

// Leaves single-key mode on every way out of a scope.
class KeyMode {
public:
    // The destructor ends single-key mode on every way out, exceptions included.
    explicit KeyMode(Handle input) : input_(input) { platform::ConsoleKeyModeBegin(input_); }
    ~KeyMode() { platform::ConsoleKeyModeEnd(input_); }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

private:
    Handle input_;
};

}  // namespace

// The handler is static and receives no object, so it can only print.
CConsole::CConsole(int, char**)
    : inputHandle_(platform::ConsoleInputHandle()),
      outputHandle_(platform::ConsoleOutputHandle()),
      sleepTime_(1),
      exitFlag_(false) {
    platform::RegisterConsoleControlHandler(&CConsole::CtrlHandlerRoutine);
}

CConsole::~CConsole() {
    if (inputHandle_) platform::CloseObjectHandle(inputHandle_);
    if (outputHandle_) platform::CloseObjectHandle(outputHandle_);
}

int CConsole::Run() {
    try {
        // When an exception leaves the try block, this guard is destroyed before any handler runs,
        // so the terminal is restored before the message is printed.
        KeyMode keyMode(inputHandle_);
        ConsoleStartup();
        // The flag is tested once per turn. After ExitApp, the current sleep and one Idle call may
        // still run; at 1000 ms that is up to a second.
        while (!Atomic(exitFlag_).load()) {
            std::uint32_t waiting = 0;
            if (platform::CountConsoleEvents(inputHandle_, &waiting)) {
                for (std::uint32_t i = 0; i < waiting; ++i) {
                    ConsoleKeyEvent event{};
                    // Key-up and other events are read and dropped. The zeroed record makes a
                    // failed read count as key-up. Events later in the same batch are still
                    // handled after Alt+X.
                    if (platform::ReadConsoleEvent(inputHandle_, &event) && event.keyDown)
                        ProcessKeyEvent(&event);
                }
            }
            platform::SleepMilliseconds(Atomic(sleepTime_).load());
            Idle();
        }
        ConsoleShutdown();
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        // Swallowing glibc's forced unwind would abort the process, so the cancelled thread is let
        // unwind on.
        throw;  // the thread running the loop is being killed: let it unwind
#endif
    } catch (...) {
        platform::WriteConsoleText(true, "Unknown exception, terminating\n");
        platform::AbortProcess();
    }
    return 0;
}

void CConsole::ExitApp() { Atomic(exitFlag_).store(true); }

void CConsole::AbortApp() {
    platform::WriteConsoleText(true, "\n");
    platform::WriteConsoleText(true, "Press any key to exit ...");
    {
        KeyMode keyMode(inputHandle_);
        while (!platform::ConsoleKeyWaiting(inputHandle_)) platform::SleepMilliseconds(kAbortPollMs);
    }
    Atomic(exitFlag_).store(true);
}

void CConsole::SetConsoleSleepTime(unsigned int milliseconds) {
    // Example: 2,000,000 is stored as 1,000,000. Run rereads the value every turn.
    Atomic(sleepTime_).store(milliseconds > kMaximumSleepMs ? kMaximumSleepMs : milliseconds);
}

unsigned int CConsole::GetConsoleSleepTime() { return Atomic(sleepTime_).load(); }

void CConsole::SetTitle(const std::string& title) {
  // Control characters (C0, DEL and the C1 range as UTF-8) would let the text command the
  // terminal; everything else is kept.
    std::string clean;
    clean.reserve(title.size());
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto byte = static_cast<unsigned char>(title[i]);
        if (byte < 0x20 || byte == 0x7F) continue;
        // UTF-8 C1 codes are 0xC2 followed by 0x80-0x9F, and both bytes are dropped. A 0xC2 that
        // is last, or followed by any other byte, is kept.
        if (byte == 0xC2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(title[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        clean += title[i];
    }
    platform::SetConsoleTitleText(outputHandle_, clean);
}

void CConsole::ConsoleStartup() {}

void CConsole::ConsoleShutdown() {}

void CConsole::Idle() {}

void CConsole::KeyPressed(bool, bool, bool, unsigned int, char) {}

void CConsole::ProcessKeyEvent(ConsoleKeyEvent* event) {
    const unsigned long state = event->controlKeyState;
    // Either side's bit counts: state 0x0011 gives alt and shift true, ctrl false.
    const bool alt = (state & (kLeftAltPressed | kRightAltPressed)) != 0;
    const bool ctrl = (state & (kLeftCtrlPressed | kRightCtrlPressed)) != 0;
    const bool shift = (state & kShiftPressed) != 0;
    const char character = event->character;
    // Matched by character in either case and consumed, so KeyPressed never sees Alt+X.
    if (alt && (character == 'x' || character == 'X')) {
        platform::WriteConsoleText(false, kTerminating);
        Atomic(exitFlag_).store(true);
        return;
    }
    // Space prints the rule and still goes on to KeyPressed.
    if (event->virtualKeyCode == kVkSpace) platform::WriteConsoleText(false, kRule);
    KeyPressed(alt, ctrl, shift, event->virtualKeyCode, character);
}

int CConsole::CtrlHandlerRoutine(unsigned long controlType) {
    switch (controlType) {
        case platform::kCtrlCEvent:
        case platform::kCtrlBreakEvent:
        case platform::kCtrlCloseEvent:
        case platform::kCtrlLogoffEvent:
        case platform::kCtrlShutdownEvent: platform::WriteConsoleText(false, kTerminating); break;
        default: break;
    }
    // Every control type, unknown ones too, is reported as handled.
    return 1;
}

}  // namespace nuvo_base
