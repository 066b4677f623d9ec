// The console of the platform layer: key events from the console input buffer (or bytes from a
// pipe, decoded into the same events), single-key mode through the console mode, the title,
// and the console control handler, which the system calls on a thread of its own.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/win32/Native.h"

namespace nuvo_base::platform {
namespace {

std::atomic<ConsoleControlHandler> gHandler{nullptr};

BOOL WINAPI OnControlEvent(DWORD controlType) {
    ConsoleControlHandler handler = gHandler.load();
    return handler && handler(controlType) ? TRUE : FALSE;
}

// Single-key mode, nested; the mode before the first Begin comes back after the last End.
std::mutex gModeLock;
int gModeUsers = 0;
HANDLE gModeInput = nullptr;
DWORD gSavedMode = 0;
bool gModeActive = false;

void RestoreConsoleMode() {
    std::lock_guard<std::mutex> guard(gModeLock);
    if (gModeActive) SetConsoleMode(gModeInput, gSavedMode);
    gModeActive = false;
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

Handle DuplicateStandard(DWORD which) {
    HANDLE standard = GetStdHandle(which);
    if (!standard || standard == INVALID_HANDLE_VALUE) return nullptr;
  // A handle of our own, so that closing it leaves the process's standard handle open.
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), standard, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return FromNative(copy);
}

constexpr unsigned char kEscape = 0x1B;

// One byte of piped input as the key event a console would have reported.
ConsoleKeyEvent DecodeByte(unsigned char byte) {
    ConsoleKeyEvent event{true, 1, byte, 0, static_cast<char>(byte), 0};
    if (byte == '\n' || byte == '\r') {
        event.virtualKeyCode = VK_RETURN;
        event.character = '\r';
    } else if (byte == 0x7F || byte == 0x08) {
        event.virtualKeyCode = VK_BACK;
        event.character = 0x08;
    } else if (byte >= 0x01 && byte <= 0x1A && byte != '\t') {
        event.virtualKeyCode = static_cast<unsigned short>('A' + byte - 1);
        event.controlKeyState = kLeftCtrlPressed;
    } else if (byte >= 'A' && byte <= 'Z') {
        event.controlKeyState = kShiftPressed;
    } else if (byte >= 'a' && byte <= 'z') {
        event.virtualKeyCode = static_cast<unsigned short>(byte - 'a' + 'A');
    }
    return event;
}

// Bytes waiting in a pipe; `ended` when its writer has gone.
DWORD PipeBytes(HANDLE input, bool* ended) {
    DWORD available = 0;
    *ended = !PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr);
    return *ended ? 0 : available;
}

}  // namespace

bool RegisterConsoleControlHandler(ConsoleControlHandler handler) {
    static const bool installed = SetConsoleCtrlHandler(&OnControlEvent, TRUE) != 0;
    gHandler.store(handler);
    return installed;
}

Handle ConsoleInputHandle() { return DuplicateStandard(STD_INPUT_HANDLE); }

Handle ConsoleOutputHandle() { return DuplicateStandard(STD_OUTPUT_HANDLE); }

void ConsoleKeyModeBegin(Handle input) {
    if (!input || !IsConsole(Native(input))) return;
    std::lock_guard<std::mutex> guard(gModeLock);
    if (gModeUsers++ > 0) return;
    static const bool restoreAtExit = [] { return std::atexit([] { RestoreConsoleMode(); }) == 0; }();
    (void)restoreAtExit;
    DWORD mode = 0;
    if (!GetConsoleMode(Native(input), &mode)) return;
    gSavedMode = mode;
    gModeInput = Native(input);
  // Ctrl+C stays a control event (processed input).
    if (SetConsoleMode(gModeInput, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)))
        gModeActive = true;
}

void ConsoleKeyModeEnd(Handle input) {
    if (!input || !IsConsole(Native(input))) return;
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(gModeLock);
        last = gModeUsers > 0 && --gModeUsers == 0;
    }
    if (last) RestoreConsoleMode();
}

bool CountConsoleEvents(Handle input, std::uint32_t* count) {
    if (!input) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (IsConsole(Native(input))) {
        DWORD events = 0;
        if (!GetNumberOfConsoleInputEvents(Native(input), &events)) return false;
        *count = events;
        return true;
    }
    bool ended = false;
    *count = PipeBytes(Native(input), &ended);
    return true;
}

bool ReadConsoleEvent(Handle input, ConsoleKeyEvent* event) {
    if (!input) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (IsConsole(Native(input))) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputA(Native(input), &record, 1, &read) || read != 1) return false;
        if (record.EventType != KEY_EVENT) {
            *event = ConsoleKeyEvent{false, 0, 0, 0, 0, 0};  // mouse, focus, size: not a key
            return true;
        }
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        *event = ConsoleKeyEvent{key.bKeyDown != 0,    key.wRepeatCount,    key.wVirtualKeyCode,
                                 key.wVirtualScanCode, key.uChar.AsciiChar, key.dwControlKeyState};
        return true;
    }
    bool ended = false;
    if (PipeBytes(Native(input), &ended) == 0) return false;
    unsigned char byte = 0;
    DWORD read = 0;
    if (!ReadFile(Native(input), &byte, 1, &read, nullptr) || read != 1) return false;
    // As from a terminal: escape followed at once by a key is Alt with that key.
    if (byte == kEscape && PipeBytes(Native(input), &ended) > 0) {
        unsigned char next = 0;
        if (ReadFile(Native(input), &next, 1, &read, nullptr) && read == 1) {
            *event = DecodeByte(next);
            event->controlKeyState |= kLeftAltPressed;
            return true;
        }
    }
    *event = DecodeByte(byte);
    return true;
}

bool ConsoleKeyWaiting(Handle input) {
    if (!input) return true;  // no input at all: nothing to wait for
    if (IsConsole(Native(input))) {
        INPUT_RECORD records[64];
        DWORD read = 0;
        if (!PeekConsoleInputA(Native(input), records, 64, &read)) return true;
        for (DWORD i = 0; i < read; ++i)
            if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) return true;
        return false;
    }
    bool ended = false;
    return PipeBytes(Native(input), &ended) > 0 || ended;
}

void SetConsoleTitleText(Handle output, const std::string& title) {
    if (!output || !IsConsole(Native(output))) return;
    SetConsoleTitleA(title.c_str());
}

void WriteConsoleText(bool toStandardError, const std::string& text) {
    std::FILE* stream = toStandardError ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void AbortProcess() {
    RestoreConsoleMode();
    std::abort();
}

}  // namespace nuvo_base::platform
